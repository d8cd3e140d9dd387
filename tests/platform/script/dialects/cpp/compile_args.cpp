// Passes the literal 1 to a parameter that P takes by reference.
void P(int &x, int y)
{
}

{
  P(1, 2);
}
