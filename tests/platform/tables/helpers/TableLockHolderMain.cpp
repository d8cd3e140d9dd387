// Holds a cursor's write lock on a local table for another process: opens the table named by
// the first argument, locks it, prints "locked" and keeps the lock until its standard input
// ends or gives a line. With a second argument "twice" it locks twice.

#include "platform/dataset/DataSet.h"
#include "platform/tables/Table.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: table_lock_holder <table> [twice]\n");
        return 2;
    }
    try {
        TTable t;
        t.TableName = QString::fromLocal8Bit(argv[1]);
        t.Open();
        t.LockTable();
        if (argc > 2 && std::string(argv[2]) == "twice")
            t.LockTable();
        std::printf("locked %d\n", t.LockCount());
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        t.Close();
    } catch (const kw::Exception &e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 1;
    }
    return 0;
}
