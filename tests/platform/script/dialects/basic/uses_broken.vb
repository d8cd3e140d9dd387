#include "broken.vb"
