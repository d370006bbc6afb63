/*
 * Runs D-Bus calls over a non-blocking Unix socket without a thread of its own. Connecting only
 * buffers the handshake and the Hello call; later calls are appended behind them and recorded by
 * serial, and flushing writes what the socket takes. Incoming bytes collect in a second buffer,
 * from which dispatch cuts whole messages and hands each reply to the handler recorded under its
 * serial. A failure or a passed deadline answers the remaining handlers with null. Handlers may
 * queue new calls, so a pending entry leaves the map before its handler runs.
 */
#include "platform/dbus/bus_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The value of `key` in one address ("unix:path=/run/bus,guid=..."), %-escapes undone.
std::optional<std::string> addressValue(const std::string& address, const std::string& key) {
  const size_t colon = address.find(':');
  if (colon == std::string::npos) return std::nullopt;
  size_t at = colon + 1;
  while (at < address.size()) {
    // For the last pair find gives npos, which the minimum clamps to the end of the address.
    const size_t end = std::min(address.find(',', at), address.size());
    const std::string pair = address.substr(at, end - at);
    // The pair must begin with the key and its equals sign, so a longer key that merely starts or
    // ends alike does not match.
    if (pair.rfind(key + "=", 0) == 0) {
      std::string value;
      for (size_t i = key.size() + 1; i < pair.size(); ++i) {
        // "/tmp%2fbus" gives "/tmp/bus": two digits are read and skipped. A percent sign without
        // two characters after it is kept as it stands.
        if (pair[i] == '%' && i + 2 < pair.size()) {
          value += static_cast<char>(std::strtol(pair.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          value += pair[i];
        }
      }
      return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Returns a descriptor that the caller owns, or -1.
int connectUnix(const std::string& address) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  socklen_t length = 0;
  if (const auto path = addressValue(address, "path")) {
    // The path needs room for its NUL, which the zero-filled structure already supplies and the
    // length below counts.
    if (path->size() >= sizeof where.sun_path) return -1;
    std::memcpy(where.sun_path, path->data(), path->size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
  } else if (const auto name = addressValue(address, "abstract")) {
    // An abstract name begins with a NUL byte, left in place at sun_path[0]. It has no terminator,
    // so the length must end exactly at its last byte: a further NUL would be part of the name.
    if (name->size() + 1 >= sizeof where.sun_path) return -1;
    std::memcpy(where.sun_path + 1, name->data(), name->size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name->size());
  } else {
    return -1;  // other transports: not for a local bus
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket is still blocking here, so a connection does not come back half made; it becomes
  // non-blocking afterwards for the poll loop.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), length) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the shift from giving a negative index for bytes above 0x7f.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

constexpr size_t kFixedHeader = 16;

}  // namespace

std::string systemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address && *address ? address : "unix:path=/run/dbus/system_bus_socket";
}

std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty result makes connect try no address and return false.
  return runtime && *runtime ? std::string("unix:path=") + runtime + "/bus" : "";
}

bool BusClient::connect(const std::string& addresses) {
  // Answers the calls of the old connection first. The socket is already gone when their handlers
  // run, so what they queue is answered at once and cannot slip into the new connection.
  fail();
  authenticated_ = false;
  expired_ = false;
  in_.clear();
  busId_.clear();
  size_t at = 0;
  while (!fd_ && at < addresses.size()) {
    const size_t end = std::min(addresses.find(';', at), addresses.size());
    fd_.reset(connectUnix(addresses.substr(at, end - at)));
    at = end + 1;
  }
  if (!fd_) return false;
  // The handshake and the first call go out at once: the bus reads them in order.
  out_.push_back('\0');
  // The identity is the decimal user id in hex: 1000 is sent as 31303030. BEGIN follows without
  // waiting for the OK, which dispatch checks later.
  out_ += "AUTH EXTERNAL " + hex(std::to_string(::geteuid())) + "\r\nBEGIN\r\n";
  // The bus requires Hello before any other call, so it must be queued here, ahead of the caller's
  // own.
  call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}}, "s",
       [](const WireValue*) {});
  return true;
}

void BusClient::call(const MethodCall& call, std::optional<std::string> signature,
                     ReplyHandler handler) {
  queue(call, Pending{std::move(signature), std::move(handler), {}});
}

void BusClient::callTellingSender(const MethodCall& call, std::optional<std::string> signature,
                                  SenderReplyHandler handler) {
  queue(call, Pending{std::move(signature), {}, std::move(handler)});
}

void BusClient::queue(const MethodCall& call, Pending pending) {
  // The handler then runs before the call returns, so callers must be ready for an answer while
  // still queuing.
  if (!fd_ || expired_) {
    pending.answer(nullptr, {});
    return;
  }
  const uint32_t serial = nextSerial_++;
  appendCall(out_, call, serial);
  pending_.emplace(serial, std::move(pending));
}

void BusClient::send(std::string_view message) {
  if (!fd_) return;
  // Goes behind calls still unsent, so messages keep their order and never interleave.
  out_ += message;
  flush();
}

bool BusClient::pump() {
  if (!fd_) return false;
  flush();
  // Flushing may have failed and dropped the socket.
  if (!fd_) return false;
  const bool open = readAvailable();
  // Replies that arrived before the bus closed are still delivered; only then are the rest failed.
  dispatch();
  if (!open) fail();
  return static_cast<bool>(fd_);
}

void BusClient::flush() {
  while (!out_.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would end
    // the process.
    const ssize_t sent = ::send(fd_.get(), out_.data(), out_.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent <= 0) return fail();
    out_.erase(0, static_cast<size_t>(sent));
  }
}

bool BusClient::readAvailable() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // Zero means the peer closed. The failure is only reported, so that the caller can dispatch
    // what was read first.
    if (got <= 0) return false;
    in_.append(buffer, static_cast<size_t>(got));
  }
}

void BusClient::dispatch() {
  if (!authenticated_) {
    const size_t line = in_.find("\r\n");
    if (line == std::string::npos) return;
    if (in_.rfind("OK ", 0) != 0) return fail();
    authenticated_ = true;
    // For "OK 12ab\r\n" the line ends at 7, so four characters from 3 give "12ab". Messages that
    // came with the line stay in the buffer.
    busId_ = in_.substr(3, line - 3);
    in_.erase(0, line + 2);
  }
  // What has been read is dropped from the buffer once, when the loop ends.
  struct Consumed {
    // The destructor runs on each way out of the loop. `bytes` counts from the front of the
    // buffer, so nothing may shorten it meanwhile.
    std::string& buffer;
    size_t bytes = 0;
    ~Consumed() { buffer.erase(0, bytes); }
  } consumed{in_};
  for (;;) {
    const std::string_view rest = std::string_view(in_).substr(consumed.bytes);
    const auto length = messageLength(rest);
    if (!length) {
      // With fewer than 16 bytes the header is merely incomplete, and the next read continues it.
      if (rest.size() >= kFixedHeader) fail();  // no message header: nothing more makes sense
      return;
    }
    if (rest.size() < *length) return;
    const auto message = parseMessage(rest.substr(0, *length));
    consumed.bytes += *length;
    if (!message) return fail();
    const bool reply =
        message->type == Message::Type::Return || message->type == Message::Type::Error;
    const auto it = reply ? pending_.find(message->replySerial) : pending_.end();
    if (it == pending_.end()) continue;  // signals (NameAcquired) and strays are passed over
    // Moved out and erased first, as the handler may add to the map or fail the connection.
    Pending answered = std::move(it->second);
    pending_.erase(it);
    const bool fits = message->type == Message::Type::Return &&
                      (!answered.signature || *answered.signature == message->signature);
    answered.answer(fits ? &message->body : nullptr, message->sender);
  }
}

void BusClient::fail() {
  fd_.reset();
  out_.clear();
  // Taken out of the member so that handlers cannot disturb the loop. With the socket reset, their
  // new calls are answered at once.
  auto failed = std::move(pending_);
  pending_.clear();
  for (auto& [serial, call] : failed) call.answer(nullptr, {});
}

// A service answers one call after another, and waking for each reply costs more than reading
// it. While many calls are outstanding, a pause lets their replies gather in the socket: the
// more are outstanding, the longer, as a slow service (one in Python) takes some 100 µs a call.
void BusClient::gatherReplies(const std::vector<BusClient*>& clients,
                              std::chrono::steady_clock::time_point deadline) {
  constexpr size_t kManyOutstanding = 8;
  constexpr auto kPausePerCall = std::chrono::microseconds(50);
  constexpr auto kLongestPause = std::chrono::milliseconds(4);
  size_t outstanding = 0;
  for (BusClient* client : clients) {
    if (!client->fd_) continue;
    client->flush();  // the calls that the replies just read asked for go out before the pause
    if (client->fd_) outstanding += client->pending_.size();
  }
  if (outstanding <= kManyOutstanding) return;
  // 20 calls outstanding pause 1 ms; 100 would make 5 ms and are held to 4. A nearer deadline
  // shortens either.
  const auto pause = std::min<std::chrono::steady_clock::duration>(
      {kPausePerCall * static_cast<int64_t>(outstanding), kLongestPause,
       deadline - std::chrono::steady_clock::now()});
  if (pause <= pause.zero()) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
  // The seconds can be 0 because the pause never exceeds 4 ms.
  const timespec wait{0, static_cast<long>(ns)};
  ::nanosleep(&wait, nullptr);
}

void BusClient::runUntilAnswered(const std::vector<BusClient*>& clients,
                                 std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<BusClient*> polled;
    for (BusClient* client : clients) {
      if (!client->fd_ || !client->pending()) continue;
      client->flush();
      if (!client->fd_) continue;
      // Writability is asked for only while bytes wait; otherwise poll would return at once, again
      // and again.
      fds.push_back({client->fd_.get(),
                     static_cast<short>(POLLIN | (client->out_.empty() ? 0 : POLLOUT)), 0});
      polled.push_back(client);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Less than a millisecond left is cut to 0 and ends the round.
    if (fds.empty() || left <= 0) break;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size() && ready > 0; ++i) {
      if (!fds[i].revents) continue;
      const bool open = polled[i]->readAvailable();
      polled[i]->dispatch();
      if (!open) polled[i]->fail();
    }
    gatherReplies(clients, deadline);
  }
  // What is still unanswered at the deadline counts as no answer; so does what a handler asks
  // from here on.
  for (BusClient* client : clients) client->expired_ = true;
  for (BusClient* client : clients) {
    auto late = std::move(client->pending_);
    client->pending_.clear();
    for (auto& [serial, call] : late) call.answer(nullptr, {});
  }
  // Later replies to these calls find no entry in the map, so dispatch drops them in the next
  // round.
  for (BusClient* client : clients) client->expired_ = false;
}

}  // namespace platform
