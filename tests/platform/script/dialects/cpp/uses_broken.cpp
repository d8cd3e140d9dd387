#include "broken.cpp"
{
}
