var a;
a = 1;
a = a + Undefined;
