#include "http_client.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The command line is read with Qt's parser, which needs the application object.
int main(int argc, char **argv)
{
    http::GlobalInit curl;
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRIVA_VERSION));
    return RUN_ALL_TESTS();
}
