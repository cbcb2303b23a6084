// Request heads from arbitrary bytes, as anyone on the machine can send
// them to the loopback media server. A complete head never claims more
// bytes than it was given or than the limit, and its target always starts
// with "/".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "page/http_request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::size_t limit : {std::size_t{64}, std::size_t{16 * 1024}}) {
        const auto parsed = glintora::parse_request_head(bytes, limit);
        if (parsed.status == glintora::HeadParse::complete) {
            if (parsed.consumed > size || parsed.consumed > limit || parsed.head.target.empty() ||
                parsed.head.target.front() != '/') {
                std::fputs("a complete head breaks its promises\n", stderr);
                std::abort();
            }
        }
    }
    return 0;
}
