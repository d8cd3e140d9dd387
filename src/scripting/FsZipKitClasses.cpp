#include "scripting/FsZipKitClasses.h"

void RegisterZipKitClasses(TfsScript *)
{
}
