// Gives uses_broken.cpp a unit whose return expression ends at the plus sign.
int Broken()
{
  return 1 +;
}
