function P(var x, y)
{
}

P(1, 2);
