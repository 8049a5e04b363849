// The reference service's request handling: one HTTP request as bytes
// (request line, query string, headers, form and multipart bodies) through
// the service's parsing, routing and handlers, and the masking of its target
// for the request log. The HTTP parsing itself is Debian's cpp-httplib
// library, which is not instrumented: it is exercised, not guided.
#include "FuzzInput.h"

#include "DevServer.h"
#include "DevState.h"

#include <iostream>
#include <memory>

using namespace tavimo::devservice;

namespace {

struct TService {
    TServiceState State;
    std::unique_ptr<TDevServer> Server;
    TService() {
        TServiceState::TOptions options;
        options.Data = tavimo::fuzz::ScratchFolder() + "service";
        // A catalogue without MP3 files: generated tracks fill the lists.
        options.ExtraTracks = 30;
        std::string error;
        if (!State.Load(options, error)) {
            std::cerr << "the reference service did not start: " << error << "\n";
            std::abort();
        }
        Server = std::make_unique<TDevServer>(State, std::filesystem::path());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TService service;
    const std::string request(reinterpret_cast<const char*>(data), size);
    service.Server->ServeBytes(request);
    // The request log masks the password in the target of the request line.
    const std::size_t start = request.find(' ');
    if (start != std::string::npos)
        TDevServer::MaskedTarget(request.substr(start + 1, request.find(' ', start + 1) - start - 1));
    // A fault switch set by one input (a stall, a huge answer) would act on
    // the next: every input starts without any.
    service.Server->ServeBytes("GET /__fault/clear HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return 0;
}
