// vantrel-gateway's MQTT spool file (DIR/spool.log) from any bytes after its beginning, as a
// disk may leave it. The first byte picks the spool's bound (1 to 16 samples), the rest is the
// log. Promises: it opens; what waits is found again, the same, by the next run, which finds no
// damage; damage found is no more bytes than the file has, and the damaged file is kept aside
// with the file's very bytes; none is kept when nothing was damaged.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "gateway/mqtt/sample_spool.h"

namespace {

using vantrel::gateway::SampleSpool;
using vantrel::gateway::SpooledSample;

const QByteArray kMagic = QByteArrayLiteral("VTSPOOL1");

// On tmpfs where there is one: each run syncs the files it rewrites.
QTemporaryDir &Dir() {
  static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                               ? QStringLiteral("/dev/shm/vantrel-spool-fuzz-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/vantrel-spool-fuzz-XXXXXX"));
  return dir;
}

QStringList DamagedFiles() {
  return QDir(Dir().path()).entryList({QStringLiteral("spool.log.damaged-*")}, QDir::Files);
}

std::vector<SpooledSample> Waiting(const SampleSpool &spool) {
  std::vector<SpooledSample> out;
  spool.Take(0, spool.Size(), out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  vantrel::fuzz::FuzzInput in(data, size);
  const auto max = static_cast<std::size_t>(in.Int(1, 16));
  const QByteArray body(reinterpret_cast<const char *>(data + (size - in.left())),
                        static_cast<int>(in.left()));
  FUZZ_REQUIRE(Dir().isValid());
  const QDir dir(Dir().path());
  for (const QString &name : DamagedFiles()) QFile::remove(dir.filePath(name));
  const QByteArray file = kMagic + body;
  {
    QFile log(dir.filePath(QStringLiteral("spool.log")));
    FUZZ_REQUIRE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(log.write(file) == file.size());
  }

  std::vector<SpooledSample> waiting;
  {
    SampleSpool spool;
    QString error;
    FUZZ_REQUIRE(spool.Open(dir.path(), max, error));
    waiting = Waiting(spool);
    FUZZ_REQUIRE(waiting.size() <= max);
    const vantrel::gateway::SpoolDamage damage = spool.Damage();
    FUZZ_REQUIRE(damage.bytes >= 0 && damage.bytes <= body.size());
    FUZZ_REQUIRE((damage.records == 0) == (damage.bytes == 0));
    if (damage.records == 0) {
      FUZZ_REQUIRE(damage.keptAs.isEmpty() && DamagedFiles().isEmpty());
    } else {
      FUZZ_REQUIRE(DamagedFiles().size() == 1);
      QFile kept(damage.keptAs);
      FUZZ_REQUIRE(kept.open(QIODevice::ReadOnly));
      FUZZ_REQUIRE(kept.readAll() == file);
    }
  }
  SampleSpool again;
  QString error;
  FUZZ_REQUIRE(again.Open(dir.path(), max, error));
  FUZZ_REQUIRE(again.Damage().records == 0);
  FUZZ_REQUIRE(again.Dropped() == 0);
  FUZZ_REQUIRE(Waiting(again) == waiting);
  return 0;
}
