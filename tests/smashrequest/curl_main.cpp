// GoogleTest main for suites that use libcurl: libcurl is set up once before
// any test runs, and proxy settings of the caller's environment are cleared
// so that loopback requests go straight to the local service.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY",
                             "no_proxy", "HTTP_PROXY", "http_proxy"})
        unsetenv(name);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    curl_global_cleanup();
    return status;
}
