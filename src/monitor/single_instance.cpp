#include "monitor/single_instance.h"

#include <QLocalServer>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "common/paths.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace zelko::monitor {

namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";
// What a client may send: one short line; anything longer is not ours.
constexpr qint64 kRequestLimit = 64;

int waitMs(std::chrono::milliseconds limit) { return static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, limit.count())); }

}  // namespace

QString monitorSocketName(const Env& env) {
  // The monitor's state lives in the configuration folder: monitors of two folders (two
  // accounts on one login, or tests side by side) are two, and never meet.
  std::string config;
  if (auto dir = userConfigDir(env)) config = dir->string();
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a: the same in every process
  for (unsigned char c : config) hash = (hash ^ c) * 1099511628211ull;
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); !runtime.empty() && runtime.front() == '/') {
    return QString::fromStdString(runtime + "/zelko-client-monitor-" + id);
  }
#if defined(_WIN32)
  const std::string user = env.get("USERNAME");
#else
  const std::string user = std::to_string(::getuid());
#endif
  return QString::fromStdString("zelko-client-monitor-" + user + "-" + id);
}

bool askRunningMonitor(const QString& name, std::chrono::milliseconds limit) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(waitMs(limit))) return false;
  socket.write(kRaise);
  if (!socket.waitForBytesWritten(waitMs(limit))) return false;
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() < kRequestLimit) {
    if (!socket.waitForReadyRead(waitMs(limit))) return false;
    answer += socket.read(kRequestLimit);
  }
  return answer.startsWith(kRaised);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString& name, std::chrono::milliseconds limit) {
  std::unique_ptr<SingleInstance> self(new SingleInstance);
  // The lock decides who is first, also for two launches at the same moment; a lock
  // whose monitor has died is taken over. (The socket alone cannot: listening replaces
  // a socket file that is in use.)
  const QString lockPath = (name.contains('/') ? name : QDir::tempPath() + "/" + name) + ".lock";
  self->lock_ = std::make_unique<QLockFile>(lockPath);
  self->lock_->setStaleLockTime(0);
  if (!self->lock_->tryLock(0)) {
    if (self->lock_->error() == QLockFile::LockFailedError) {
      // Another monitor runs; it may still be starting, so ask until the limit.
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!askRunningMonitor(name, std::chrono::milliseconds(200)) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return nullptr;
    }
    // The lock cannot be made at all (an unwritable folder): run alone without it.
  }
  self->server_ = std::make_unique<QLocalServer>();
  self->server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a monitor that was killed.
  QLocalServer::removeServer(name);
  if (!self->server_->listen(name)) return self;  // no socket: the monitor still runs alone
  SingleInstance* raw = self.get();
  QObject::connect(self->server_.get(), &QLocalServer::newConnection, self->server_.get(), [raw] {
    while (auto* client = raw->server_->nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QObject::connect(client, &QLocalSocket::readyRead, client, [raw, client] {
        const QByteArray request = client->read(kRequestLimit);
        if (request.startsWith(kRaise)) {
          if (raw->raise_) raw->raise_();
          client->write(kRaised);
          client->flush();
        }
        client->disconnectFromServer();
      });
    }
  });
  return self;
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

}  // namespace zelko::monitor
