#include "http_client.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test has the application object that Qt's parser, event loop and queued calls need.
int main(int argc, char **argv)
{
    http::GlobalInit curl;
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
