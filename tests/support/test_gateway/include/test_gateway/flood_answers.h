#pragma once
// Answers of a hostile or broken server, as takeover handlers for HttpTestServer: each
// writes until the client goes away or the server stops, so a client that does not
// bound what it reads never finishes.
#include <string>

#include "test_gateway/http_test_server.h"

namespace zelko::testsupport {

enum class Flood {
  plain,    // an endless body
  gzip,     // an endless gzip stream of zeros (about 1000:1)
  headers,  // an endless list of header lines, no body ever
  trickle,  // headers, then one body byte every 50 milliseconds
};

HttpTestServer::TakeoverHandler floodAnswer(Flood kind, int status = 200,
                                            std::string contentType = "application/json");

}  // namespace zelko::testsupport
