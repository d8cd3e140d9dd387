/*
 * Holds the calling thread at a named step when the environment asks for it. The request is read
 * once, at the first step reached, and kept; a shared counter of matching steps decides which hit
 * stops.
 */
#include "platform/os/StopPoints.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct StopPointRequest
{
    std::string step;  // empty: no stop asked for
    long hit = 1;
};

const StopPointRequest &stopPointRequest()
{
    static const StopPointRequest r = [] {
        StopPointRequest out;
        const char *value = std::getenv("KW_STOP_AT");
        if (!value || !*value)
            value = std::getenv("KW_MAIL_STOP_AT");
        if (!value || !*value)
            return out;
        std::string text(value);
        const auto colon = text.rfind(':');
        // Only a whole positive number counts as the hit: "apply-300:2" gives apply-300 and 2,
        // while "a:b" stays a step name.
        if (colon != std::string::npos) {
            char *end = nullptr;
            const long n = std::strtol(text.c_str() + colon + 1, &end, 10);
            if (end && *end == '\0' && n > 0) {
                out.hit = n;
                text.resize(colon);
            }
        }
        out.step = text;
        return out;
    }();
    return r;
}

std::atomic<long> stopPointHits{0};

} // namespace

void kw::os::StopPoint(const char *Step)
{
    const StopPointRequest &r = stopPointRequest();
    if (r.step.empty() || r.step != Step)
        return;
    // Equality holds exactly one hit; later ones run on.
    if (stopPointHits.fetch_add(1) + 1 != r.hit)
        return;
    std::fprintf(stderr, "stopped %s\n", Step);
    std::fflush(stderr);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
