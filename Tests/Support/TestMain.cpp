#include <clocale>
#include <gtest/gtest.h>

// Number text and parsing must not depend on the machine's locale.
int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
