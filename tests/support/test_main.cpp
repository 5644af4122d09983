#include "httpsession/http_client.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// OpenSSL and cpp-httplib are built without ThreadSanitizer, which cannot see their atomics: a reference
// count that ends a TLS session or a certificate that threads share looks to it like a race inside them.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libcrypto.so.3\nrace:libssl.so.3\nrace:libcpp-httplib.so\n";
}
#endif

// Every test has the application object that Qt's parser, event loop and queued calls need.
int main(int argc, char **argv)
{
    http::GlobalInit curl;
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
