#include <QApplication>

#include <gtest/gtest.h>

// The tests run real widgets and real network replies, so they need an
// application object and its event loop.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
