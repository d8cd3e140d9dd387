function Broken()
{
  return 1 +;
}
