#pragma once

// What the HTTP front hands complete requests to. Called from several threads at once.

#include "http_request.h"
#include "http_response.h"

namespace kasse {

class HttpHandler
{
public:
    virtual ~HttpHandler() = default;

    virtual HttpResponse Answer(const HttpRequest& request) = 0;
    // How many body bytes the request may bring, from its head; 0: its body is not read
    // and the request is answered without it.
    virtual std::size_t BodyLimit(const HttpRequest& /*head*/) { return 0; }
    // The answer for a request that could not be read or answered: 400 for a head that is
    // no request (then `request` is empty), 500 when answering failed.
    virtual HttpResponse Refuse(int status, const HttpRequest& request) = 0;
};

} // namespace kasse
