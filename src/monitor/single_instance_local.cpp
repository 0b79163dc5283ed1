// The single monitor through a local socket of the session, and a lock file that decides
// who is first.
#include "monitor/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <algorithm>
#include <thread>

namespace zelko::monitor {

namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";
// What a client may send: one short line; anything longer is not ours.
constexpr qint64 kRequestLimit = 64;

int waitMs(std::chrono::milliseconds limit) { return static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, limit.count())); }

}  // namespace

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

struct SingleInstance::Impl {
  std::unique_ptr<QLockFile> lock;  // held while the monitor runs
  std::unique_ptr<QLocalServer> server;
};

SingleInstance::SingleInstance() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString& name, std::chrono::milliseconds limit) {
  std::unique_ptr<SingleInstance> self(new SingleInstance);
  // The lock decides who is first, also for two launches at the same moment; a lock
  // whose monitor has died is taken over. (The socket alone cannot: listening replaces
  // a socket file that is in use.)
  const QString lockPath = (name.contains('/') ? name : QDir::tempPath() + "/" + name) + ".lock";
  self->impl_->lock = std::make_unique<QLockFile>(lockPath);
  self->impl_->lock->setStaleLockTime(0);
  if (!self->impl_->lock->tryLock(0)) {
    if (self->impl_->lock->error() == QLockFile::LockFailedError) {
      // Another monitor runs; it may still be starting, so ask until the limit.
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!askRunningMonitor(name, std::chrono::milliseconds(200)) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return nullptr;
    }
    // The lock cannot be made at all (an unwritable folder): run alone without it.
  }
  self->impl_->server = std::make_unique<QLocalServer>();
  self->impl_->server->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a monitor that was killed.
  QLocalServer::removeServer(name);
  if (!self->impl_->server->listen(name)) return self;  // no socket: the monitor still runs alone
  SingleInstance* raw = self.get();
  QObject::connect(self->impl_->server.get(), &QLocalServer::newConnection, self->impl_->server.get(), [raw] {
    while (auto* client = raw->impl_->server->nextPendingConnection()) {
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
  if (impl_->server) impl_->server->close();
}

}  // namespace zelko::monitor
