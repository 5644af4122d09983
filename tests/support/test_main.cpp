#include "http_client.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    http::GlobalInit curl;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
