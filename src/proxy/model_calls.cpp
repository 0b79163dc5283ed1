// The model endpoints: client key check, routing by model, the provider's key in its own
// header, round-robin with fail-over on 401/403/429, and answers passed through as they
// arrive (or translated for an OpenAI chat request served by another shape).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <memory>

#include "json_get.h"
#include "kept_headers.h"
#include "client_watch.h"
#include "http_io.h"
#include "body_budget.h"
#include "proxy/translate.h"
#include "failover_plan.h"
#include "usage_stats.h"
#include "request_routing.h"
#include "service_impl.h"
#include "upstream_head.h"

namespace zelko::proxy::detail {
namespace {

constexpr std::size_t maxGatheredAnswer = 64u << 20;
constexpr std::size_t smallAnswer = 256u << 10;
constexpr std::string_view crlf = "\r\n";
constexpr std::string_view lastChunk = "0\r\n\r\n";

// Written into the connection's buffer, which keeps its capacity from one answer to the
// next. This runs for every answer: the room is counted first and the text written in one
// go, with no growth checks on the way.
const std::string& responseHead(ClientConn& c, int status, std::string_view reason, const Fields& upstream,
                                bool keepAlive, std::string_view lengthLine, bool dropContentEncoding = false,
                                std::string_view contentType = {}) {
  using namespace std::string_view_literals;
  const auto passedOn = [&](const auto& f) {
    // By Beast's field codes: these names are all known to it.
    const auto code = f.name();
    if (isHopByHop(code) || code == http::field::content_length) return false;
    if (dropContentEncoding && code == http::field::content_encoding) return false;
    return contentType.empty() || code != http::field::content_type;
  };
  if (reason.empty()) reason = sv(http::obsolete_reason(static_cast<http::status>(status)));
  char digits[16];
  const std::string_view statusText(digits,
                                    static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, status).ptr - digits));
  constexpr std::string_view version = "HTTP/1.1 "sv, typeName = "Content-Type: "sv, close = "Connection: close\r\n"sv;
  // Room for every field; those left out only leave some unused.
  std::size_t size = version.size() + statusText.size() + 1 + reason.size() + 2 + lengthLine.size() + 2;
  for (const auto& f : upstream) size += f.name_string().size() + 2 + f.value().size() + 2;
  if (!contentType.empty()) size += typeName.size() + contentType.size() + 2;
  if (!keepAlive) size += close.size();

  std::string& head = c.responseHead;
  head.resize_and_overwrite(size, [&](char* out, std::size_t) {
    char* p = out;
    const auto put = [&p](std::string_view text) { p = std::copy(text.begin(), text.end(), p); };
    put(version);
    put(statusText);
    *p++ = ' ';
    put(reason);
    put(crlf);
    for (const auto& f : upstream) {
      if (!passedOn(f)) continue;
      put(sv(f.name_string()));
      put(": "sv);
      put(sv(f.value()));
      put(crlf);
    }
    if (!contentType.empty()) {
      put(typeName);
      put(contentType);
      put(crlf);
    }
    put(lengthLine);
    if (!keepAlive) put(close);
    put(crlf);
    return static_cast<std::size_t>(p - out);
  });
  return head;
}

// "Content-Length: n\r\n" written into out.
std::string_view contentLengthLine(std::array<char, 48>& out, std::size_t n) {
  constexpr std::string_view name = "Content-Length: ";
  char* p = std::copy(name.begin(), name.end(), out.data());
  p = std::to_chars(p, out.data() + out.size() - 2, n).ptr;
  *p++ = '\r';
  *p++ = '\n';
  return {out.data(), static_cast<std::size_t>(p - out.data())};
}

// Outside the coroutines: GCC 12 miscompiles braced lists inside co_await expressions.
template <typename... B>
std::array<net::const_buffer, sizeof...(B)> bufs(B... b) {
  return {net::const_buffer(b)...};
}

constexpr auto writeLimit = std::chrono::seconds(120);

template <std::size_t N>
awaitable<bool> sendAll(ClientConn& c, std::array<net::const_buffer, N> bufs) {
  boost::system::error_code ec;
  const std::size_t sent = writeAtOnce(c.socket, bufs, ec);
  if (!ec && sent < net::buffer_size(bufs)) co_await writeRest(c.socket, bufs, sent, c.deadline, writeLimit, ec);
  co_return !ec;
}

awaitable<bool> writeChunk(ClientConn& c, std::string_view data) {
  if (data.empty()) co_return true;
  const std::string size = fmt::format("{:x}\r\n", data.size());
  co_return co_await sendAll(c, bufs(net::buffer(size), net::buffer(data.data(), data.size()), net::buffer(crlf.data(), crlf.size())));
}

// The upstream answer, unchanged, as it arrives. False: the connection cannot go on.
// gathered: its whole body, when it was read already (to look into an error answer).
// tap: reads the usage as the answer passes, while statistics are kept (else nullptr).
awaitable<bool> passThrough(ClientConn& c, UpstreamCall& call, bool keepAlive, std::string* gathered = nullptr,
                            UsageTap* tap = nullptr) {
  const int status = call.status();
  const auto& upstreamHeaders = call.headers();
  const auto reason = call.reason();
  const auto length = call.contentLength();
  const bool noBody = status == 204 || status == 304 || status < 200;
  std::array<char, 48> lengthText;
  if (gathered || noBody || (length && *length <= smallAnswer) || (call.done() && !length)) {
    // Not a conditional expression: GCC 12 destroys the temporaries of one that holds a
    // co_await twice.
    Result<std::string> body;
    if (gathered) {
      body = std::move(*gathered);
    } else {
      body = co_await call.readAll(smallAnswer);
    }
    if (!body) co_return false;
    if (tap) tap->whole(*body);
    const std::string_view lengthLine = noBody ? std::string_view() : contentLengthLine(lengthText, body->size());
    const std::string& head = responseHead(c, status, reason, upstreamHeaders, keepAlive, lengthLine);
    boost::system::error_code ec;
    const auto answer = bufs(net::buffer(head), net::buffer(*body));
    const std::size_t sent = writeAtOnce(c.socket, answer, ec);
    if (!ec && sent < net::buffer_size(answer)) co_await writeRest(c.socket, answer, sent, c.deadline, writeLimit, ec);
    co_return !ec && keepAlive;
  }
  const bool chunked = !length;
  const std::string& head =
      responseHead(c, status, reason, upstreamHeaders, keepAlive,
                   chunked ? std::string_view("Transfer-Encoding: chunked\r\n")
                           : contentLengthLine(lengthText, static_cast<std::size_t>(*length)));
  if (!co_await sendAll(c, bufs(net::buffer(head)))) co_return false;
  // Not zeroed: every byte sent is read into it first.
  constexpr std::size_t pieceSize = 64 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(pieceSize);
  while (!call.done()) {
    auto n = co_await call.readSome(buf.get(), pieceSize);
    if (!n) co_return false;  // cut off: the client sees the body end early
    if (*n == 0) continue;
    if (tap) tap->piece(std::string_view(buf.get(), *n));
    const bool ok = chunked ? co_await writeChunk(c, std::string_view(buf.get(), *n))
                            : co_await sendAll(c, bufs(net::buffer(buf.get(), *n)));
    if (!ok) co_return false;
  }
  if (chunked && !co_await sendAll(c, bufs(net::buffer(lastChunk.data(), lastChunk.size())))) co_return false;
  co_return keepAlive;
}

// An answer of another shape, translated into the client's. Errors keep their status,
// with the message in the client's shape; both keep the provider's retry, rate-limit and
// request-id headers.
awaitable<bool> translateBack(ClientConn& c, UpstreamCall& call, const Endpoint& ep, Shape from, const Json& request,
                              const std::string& model, bool stream, bool includeUsage, bool keepAlive,
                              std::string* gathered = nullptr, UsageTap* tap = nullptr) {
  const int status = call.status();
  const HeaderList kept = keptProviderHeaders(call.headers(), ep.shape);
  if (status < 200 || status >= 300 || !stream) {
    Result<std::string> body;
    if (gathered) {
      body = std::move(*gathered);
    } else {
      body = co_await call.readAll(maxGatheredAnswer);
    }
    if (!body) {
      co_return co_await sendError(c, ep.shape, 502, "upstream answer could not be read", keepAlive) && keepAlive;
    }
    if (tap) tap->whole(*body);
    if (status < 200 || status >= 300) {
      co_return co_await sendResponse(c, status, "application/json",
                                      errorBody(ep.shape, status, upstreamErrorMessage(*body)), keepAlive, kept) &&
                keepAlive;
    }
    // A provider's answer is text in the main: one that would take more than four times
    // its size as a document is not one to translate.
    auto parsed = parseBoundedJson<Json>(*body, kMaxJsonDepth, false, 4 * body->size() + (1u << 20));
    if (!parsed) {
      co_return co_await sendError(c, ep.shape, 502, "upstream answer is not valid JSON: " + parsed.error().message(),
                                   keepAlive) && keepAlive;
    }
    auto answer = translateAnswer(ep.api, from, *parsed, request, model);
    if (!answer) co_return co_await sendError(c, ep.shape, 502, answer.error().message(), keepAlive) && keepAlive;
    co_return co_await sendResponse(c, 200, "application/json",
                                    answer->dump(-1, ' ', false, Json::error_handler_t::replace), keepAlive, kept) &&
              keepAlive;
  }
  auto translator = translateStream(ep.api, from, request, model, includeUsage);
  if (!translator) co_return co_await sendError(c, ep.shape, 502, "no translation for this answer", keepAlive) && keepAlive;
  Fields keptFields;
  for (const auto& [name, value] : kept) keptFields.insert(name, value);
  const std::string& head = responseHead(c, 200, "OK", keptFields, keepAlive,
                                         "Transfer-Encoding: chunked\r\nCache-Control: no-cache\r\n", true,
                                         "text/event-stream");
  if (!co_await sendAll(c, bufs(net::buffer(head)))) co_return false;
  constexpr std::size_t pieceSize = 64 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(pieceSize);
  while (!call.done()) {
    auto n = co_await call.readSome(buf.get(), pieceSize);
    if (!n) co_return false;
    if (tap) tap->piece(std::string_view(buf.get(), *n));
    if (!co_await writeChunk(c, translator->feed(std::string_view(buf.get(), *n)))) co_return false;
  }
  if (!co_await writeChunk(c, translator->finish())) co_return false;
  if (!co_await sendAll(c, bufs(net::buffer(lastChunk.data(), lastChunk.size())))) co_return false;
  co_return keepAlive;
}

// Waits for a resting key to come back or before a retry; false when the client left.
awaitable<bool> restFor(Worker& w, ClientConn& c, std::chrono::steady_clock::duration wait) {
  if (wait <= std::chrono::steady_clock::duration::zero()) co_return true;
  Timer timer(w.ioc);
  timer.expires_after(wait);
  ClientWatch watch(w.watches, c, [&timer] { timer.cancel(); }, std::chrono::milliseconds(0));
  boost::system::error_code ec;
  co_await timer.async_wait(tuple_ec(ec));
  co_await watch.stop();
  co_return !watch.gone();
}

// A Gemini error answer's body, read to look for its reason; at most 64 KiB.
constexpr std::size_t maxInspectedError = 64u << 10;
bool worthReading(const UpstreamCall& call) {
  const auto length = call.contentLength();
  return !length || *length <= maxInspectedError;
}

}  // namespace

awaitable<bool> handleModelRequest(Worker& w, ClientConn& c, Request& req, std::shared_ptr<const Snapshot> snapPtr,
                                   BodyCharge& charge) {
  const Snapshot& snap = *snapPtr;
  const bool keepAlive = req.keep_alive();
  RoutedRequest routed = routeRequest(req, snap, c.loopback);
  const Shape shape = routed.shape;
  if (routed.status != 0) co_return co_await sendError(c, shape, routed.status, routed.message, keepAlive) && keepAlive;
  if (routed.modelList || routed.modelRead) co_return co_await answerModelRead(c, snap, routed, keepAlive);
  const std::string& model = routed.model;
  const bool stream = routed.stream;
  const Endpoint* ep = &routed.endpoint;
  auto& targets = routed.targets;
  // The body as a document only for the requests that change it; everything else is sent
  // on as the client wrote it. The document, what is made from it and the text sent are
  // charged to the body budget first; the document's estimated size is held to what was
  // charged for it.
  const std::size_t rawSize = req.body().size();
  // A chat in text takes one to two times its text as a document; only bodies made of
  // thousands of tiny values take more, and those are refused past this.
  const std::size_t documentLimit = 4 * rawSize + (1u << 20);
  std::optional<Json> parsedBody;
  bool documentCharged = false;
  bool spliceCharged = false;
  bool viaChatCharged = false;
  auto chargeDocument = [&] {
    if (!documentCharged) documentCharged = charge.grow(2 * documentLimit + rawSize);
    return documentCharged;
  };
  auto body = [&]() -> const Json& {
    if (!parsedBody) parsedBody = requestBody(req, documentLimit);
    return *parsedBody;
  };
  // Past the budget: a body that could never fit is refused for good, else the client
  // may come back when other bodies are done.
  auto overBudget = [&](std::size_t wanted) -> awaitable<bool> {
    const std::size_t limit = w.shared.bodies.limit();
    if (wanted + rawSize > limit) {
      co_return co_await sendError(c, shape, 413,
                                   fmt::format("request body is too large to rewrite (at most {} bytes held at once)", limit),
                                   keepAlive) && keepAlive;
    }
    co_return co_await sendResponse(c, 503, "application/json",
                                    errorBody(shape, 503, "too many large request bodies at once; try again shortly"),
                                    keepAlive, retryAfterOneSecond()) && keepAlive;
  };

  const auto& opts = w.shared.options();
  UpstreamTimeouts timeouts{opts.upstreamConnectTimeout, opts.upstreamResponseTimeout};
  int lastStatus = 502;
  std::string_view lastMessage = "no upstream could be reached";

  auto& cooling = w.shared.cooling;
  // Statistics cost nothing while they are off: no tap, no record.
  const bool counting = snap.config.usageStatisticsEnabled;
  auto countFailure = [&](const Target& t) {
    if (counting) w.shared.usage.record(t.account->source, model, true, std::nullopt);
  };
  const RetrySettings settings = RetrySettings::from(snap.config);
  FailoverPlan plan(std::move(targets), cooling, settings, std::chrono::steady_clock::now());
  bool onPreview = false;
  // What the round's last failure was, for the decision to go round again.
  AnswerOutcome lastOutcome = AnswerOutcome::serve;
  for (;;) {
    const Target* next = plan.next();
    if (!next) {
      // Every key rests after a 429 (from the start, or after passing failures): wait for
      // one when allowed, else say when to come back.
      const auto wait = plan.retryWait(lastOutcome, std::chrono::steady_clock::now());
      if (wait) {
        if (!co_await restFor(w, c, *wait)) co_return false;
        plan.restart(std::chrono::steady_clock::now());
        continue;
      }
      if (plan.soonestRateRest() && settings.switchPreviewModel && !onPreview) {
        // Every key of the model is out of quota for now: its preview model, if one is
        // listed, may still have some.
        auto preview = previewTargets(*snap.routing, model, shape, ep->allowTranslation);
        if (!preview.empty()) {
          w.shared.log(fmt::format("{}: every key rests after a rate limit, trying {}", model, preview.front().upstreamModel));
          onPreview = true;
          plan.retarget(std::move(preview), std::chrono::steady_clock::now());
          continue;
        }
      }
      if (const auto rest = plan.soonestRateRest()) {
        const auto secondsLeft = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(*rest).count());
        const std::vector<std::pair<std::string, std::string>> retryAfter{{"Retry-After", std::to_string(secondsLeft)}};
        co_return co_await sendResponse(
            c, 429, "application/json",
            errorBody(shape, 429,
                      fmt::format("every key for model {} is resting after a rate limit; try again in {} s", model,
                                  secondsLeft)),
            keepAlive, retryAfter) && keepAlive;
      }
      break;
    }
    const Target& t = *next;
    const Shape upShape = shapeOf(t.account->type);
    const bool translated = upShape != shape;
    // Target and head are built in the connection's buffers, which keep their capacity
    // from one request to the next.
    std::string& target = c.upstreamTarget;
    target.clear();
    std::string changedBody;
    std::string_view upBody = req.body();
    if (!translated) {
      target += t.account->base.path;
      if (shape == Shape::gemini) {
        target += "/models/";
        target += t.upstreamModel;
        target += ':';
        target += ep->geminiAction;
      } else {
        target += ep->suffix;
        if (t.upstreamModel != model) {
          // The name is put in place in the text when the quick pass found where it is;
          // a document is made only for the bodies it left to the parser.
          if (routed.modelSpanCount > 0) {
            if (!spliceCharged && !(spliceCharged = charge.grow(rawSize + t.upstreamModel.size() * 4 + 64)))
              co_return co_await overBudget(rawSize);
            changedBody = withModel(req.body(), routed.modelSpans, routed.modelSpanCount, t.upstreamModel);
          } else {
            if (!chargeDocument()) co_return co_await overBudget(2 * documentLimit + rawSize);
            if (body().is_discarded()) {
              co_return co_await sendError(c, shape, 400, "request body takes too much memory to rewrite", keepAlive) &&
                        keepAlive;
            }
            Json copy = body();
            copy["model"] = t.upstreamModel;
            changedBody = copy.dump();
          }
          upBody = changedBody;
        }
      }
      appendQueryWithoutKey(target, sv(req.target()), false);
    } else {
      if (!chargeDocument()) co_return co_await overBudget(2 * documentLimit + rawSize);
      if (body().is_discarded()) {
        co_return co_await sendError(c, shape, 400, "request body takes too much memory to translate", keepAlive) &&
                  keepAlive;
      }
      // A Responses or Claude request goes through a chat request on its way: one more
      // document of about the same size.
      if (ep->api != ClientApi::chat && !viaChatCharged && !(viaChatCharged = charge.grow(documentLimit)))
        co_return co_await overBudget(3 * documentLimit + rawSize);
      auto converted = translateRequest(ep->api, body(), upShape, t.account->type, t.upstreamModel);
      if (!converted) {
        co_return co_await sendError(c, shape, 400, converted.error().message(), keepAlive) && keepAlive;
      }
      changedBody = converted->dump(-1, ' ', false, Json::error_handler_t::replace);
      upBody = changedBody;
      target += t.account->base.path;
      target += translatedPath(upShape, t.upstreamModel, stream);
    }
    writeUpstreamHead(c.upstreamHead, http::verb::post, target, req, snap, t, translated, upBody.size());
    UpstreamRequest up{&t.account->base, c.upstreamHead, upBody};

    UpstreamCall call(w.pool, timeouts);
    ClientWatch watch(w.watches, c, [&call] { call.cancel(); }, std::chrono::milliseconds(20));
    auto started = co_await call.start(up);
    if (!started) {
      co_await watch.stop();
      if (watch.gone()) co_return false;
      lastStatus = started.error().is(ErrorKind::deadlineExceeded) ? 504 : 502;
      lastMessage = lastStatus == 504 ? "upstream did not answer in time" : "upstream unreachable";
      w.shared.log(fmt::format("{} via {}: {}", model, t.account->source, started.error().message()));
      countFailure(t);
      lastOutcome = AnswerOutcome::unavailable;
      if (plan.hasNext()) continue;
      const auto wait = plan.retryWait(AnswerOutcome::unavailable, std::chrono::steady_clock::now());
      if (wait) {
        if (!co_await restFor(w, c, *wait)) co_return false;
        plan.restart(std::chrono::steady_clock::now());
        continue;
      }
      break;
    }
    const int status = call.status();
    AnswerOutcome outcome = outcomeOfStatus(status);
    // Gemini refuses a key with 400 and says so in the body, which is read to tell; it
    // then goes to the client itself when the request stays with this key.
    std::optional<std::string> gathered;
    if ((status == 400 || status == 429) && upShape == Shape::gemini && worthReading(call)) {
      auto read = co_await call.readAll(maxInspectedError);
      if (read) {
        gathered = std::move(*read);
        if (status == 400 && geminiKeyInvalid(*gathered)) outcome = AnswerOutcome::refusedKey;
      } else if (status == 400) {
        co_await watch.stop();
        if (watch.gone()) co_return false;
        co_return co_await sendError(c, shape, 502, "upstream answer could not be read", keepAlive) && keepAlive;
      }
    }
    if (outcome != AnswerOutcome::serve) {
      const auto now = std::chrono::steady_clock::now();
      const bool cool = !snap.config.disableCooling;
      if (cool && outcome == AnswerOutcome::refusedKey) cooling.refused(t, now);
      if (outcome == AnswerOutcome::rateLimited) {
        plan.rateLimitedBy(t);
        if (cool) {
          auto asked = retryAfterValue(sv(call.headers()["retry-after"]), std::chrono::system_clock::now());
          if (!asked && gathered) asked = geminiRetryDelay(*gathered);
          cooling.rateLimited(t, asked, now);
        }
      }
      // A passing failure moves on only while request-retry allows; a refusal or a 429
      // moves on to the next key, or waits for a resting one when allowed.
      bool moveOn = false;
      std::optional<std::chrono::steady_clock::duration> wait;
      if (outcome == AnswerOutcome::unavailable && !plan.canRetry()) {
        moveOn = false;
      } else if (plan.hasNext()) {
        moveOn = outcome != AnswerOutcome::unavailable || plan.useRetry();
      } else {
        // A wait is for a resting key, which the plan takes up again after it.
        wait = plan.retryWait(outcome, now);
        moveOn = wait.has_value();
      }
      // Taken up only after this key's last use below: t lives in the plan.
      std::vector<Target> preview;
      if (!moveOn && outcome == AnswerOutcome::rateLimited && settings.switchPreviewModel && !onPreview) {
        preview = previewTargets(*snap.routing, model, shape, ep->allowTranslation);
        if (!preview.empty()) {
          onPreview = true;
          wait.reset();
          moveOn = true;
        }
      }
      if (moveOn) {
        w.shared.log(fmt::format("{} via {}: answered {}, trying {}", model, t.account->source, status,
                                 wait ? "again" : "the next key"));
        countFailure(t);
        lastOutcome = outcome;
        call.cancel();
        co_await watch.stop();
        if (watch.gone()) co_return false;
        if (!preview.empty()) plan.retarget(std::move(preview), std::chrono::steady_clock::now());
        if (wait) {
          if (!co_await restFor(w, c, *wait)) co_return false;
          plan.restart(std::chrono::steady_clock::now());
        }
        continue;
      }
    } else if (cooling.anyResting()) {
      cooling.served(t);
    }
    std::optional<UsageTap> tap;
    if (counting) tap.emplace();
    bool ok;
    if (!translated) {
      ok = co_await passThrough(c, call, keepAlive, gathered ? &*gathered : nullptr, tap ? &*tap : nullptr);
    } else {
      Json streamOptions = jsonGet(body(), "stream_options", Json::object());
      const bool includeUsage = streamOptions.is_object() && jsonGet(streamOptions, "include_usage", false) == true;
      ok = co_await translateBack(c, call, *ep, upShape, body(), model, stream, includeUsage, keepAlive,
                                  gathered ? &*gathered : nullptr, tap ? &*tap : nullptr);
    }
    if (counting) w.shared.usage.record(t.account->source, model, status >= 400 || !ok, tap->use());
    co_await watch.stop();
    co_return ok && !watch.gone();
  }
  co_return co_await sendError(c, shape, lastStatus, lastMessage, keepAlive) && keepAlive;
}

}  // namespace zelko::proxy::detail
