#include <QCoreApplication>

#include <gtest/gtest.h>

// The launcher's logic asks Qt for its program folder and resources: it needs an application.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
