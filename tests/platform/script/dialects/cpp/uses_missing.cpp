#include "nowhere.cpp"
{
}
