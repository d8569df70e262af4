// Built with nothing but what `pkg-config --cflags --libs oxa_api` prints: the version the headers
// give at compile time must be the one the library reports at run time, and the project's.
#include <oxa_api/OXAApiVersion.h>
#include <oxa_api/TraderApi.h>

#include <cstdio>
#include <cstring>

// the numbers serve in #if
#if !(OXA_API_VERSION_MAJOR >= 0 && OXA_API_VERSION_MINOR >= 0 && OXA_API_VERSION_PATCH >= 0 && \
      OXA_API_VERSION_TWEAK >= 0)
#error "the version numbers are not numbers"
#endif

int main(int argc, char** argv) {
    if (argc != 2) return 64;  // the project's MAJOR.MINOR.PATCH
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%d.%d.%d.%d", OXA_API_VERSION_MAJOR, OXA_API_VERSION_MINOR,
                  OXA_API_VERSION_PATCH, OXA_API_VERSION_TWEAK);
    OXA::API::TraderApi* api =
        OXA::API::TraderApi::CreateTraderApi(7, "./consumer_log/oxa.log", OXA_LOG_LEVEL(3));
    if (api == nullptr) return 1;
    const char* running = api->GetApiVersion();
    std::printf("headers %s (%s), library %s, project %s\n", OXA_API_VERSION, numbers, running, argv[1]);
    if (std::strcmp(running, OXA_API_VERSION) != 0) return 2;
    if (std::strcmp(numbers, OXA_API_VERSION) != 0) return 3;
    const std::size_t n = std::strlen(argv[1]);
    if (std::strncmp(numbers, argv[1], n) != 0 || numbers[n] != '.') return 4;
    return 0;
}
