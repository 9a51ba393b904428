// The host's entry points to the driver's lists.
#include <algorithm>
#include <mutex>

#include "core/com_info_access.h"
#include "core/driver.h"
#include "lists/once_read.h"
#include "lists/read_list_builder.h"

using vantrel::Load;
using vantrel::Store;

namespace {

int Size(std::size_t size) {
  return static_cast<int>(size);
}

}  // namespace

int Vantrel::ReCreatReadVarList(const QList<VarConfig> *vars) {
  ComInfo *info = comInfo();
  if (info == nullptr || vars == nullptr) {
    std::lock_guard lock(listMutex);
    return Size(readVarList.size());
  }
  if (vars->isEmpty()) {
    std::lock_guard lock(listMutex);
    readVarList.Replace({});
    return 0;
  }
  VarInfo blockTemplate;
  blockTemplate.kind = 0;
  blockTemplate.varId = -1;
  blockTemplate.op = vantrel::kOpRead;
  blockTemplate.tagA = Load(info->varTagA);
  blockTemplate.tagB = Load(info->varTagB);
  blockTemplate.station = Load(info->defaultStation);
  // Built before the lock is taken, so that polling never waits for a long rebuild; the
  // communication thread sees the old list or the new one.
  std::vector<VarInfo> blocks =
      vantrel::BuildReadBlocks(*vars, blockTemplate, Load(info->blockSize));
  std::lock_guard lock(listMutex);
  readVarList.Replace(std::move(blocks));
  scanCount_.store(0, std::memory_order_relaxed);
  Store(info->scanComplete, 0);
  return Size(readVarList.size());
}

int Vantrel::AddListReadVar(const VarInfo *var) {
  std::lock_guard lock(listMutex);
  if (var != nullptr) readVarList.Append(*var);
  return Size(readVarList.size());
}

int Vantrel::AddListWriteVar(const VarInfo *var) {
  std::lock_guard lock(listMutex);
  if (var != nullptr && writeVarList.size() < vantrel::kMaxQueueEntries) {
    writeVarList.push_back(*var);
  }
  return Size(writeVarList.size());
}

int Vantrel::QueueWrites(const std::vector<VarInfo> &records) {
  const ComInfo *info = comInfo();
  const bool multiStation = info != nullptr && Load(info->multiStation) != 0;
  std::lock_guard lock(listMutex);
  for (const VarInfo &record : records) {
    // A record a full queue drops is never sent, so the image must not show it either.
    if (writeVarList.size() >= vantrel::kMaxQueueEntries) continue;
    writeVarList.push_back(record);
    if (commFailed()) {
      std::lock_guard image(imageMutex);
      localRegister.Write(record, multiStation);
    }
  }
  return Size(writeVarList.size());
}

int Vantrel::AddListOnceReadVar(VarInfo *var) {
  ComInfo *info = comInfo();
  if (info == nullptr || var == nullptr) {
    std::lock_guard lock(listMutex);
    return Size(onceReadVarList.size());
  }
  if (var->addr < 0) return 0;
  var->reserved3 = 0;
  var->reserved4 = 0;
  if (Load(info->multiStation) == 0) var->station = Load(info->defaultStation);

  const vantrel::OnceReadPlan plan = vantrel::PlanOnceRead(*var, Load(info->blockSize));
  const std::int64_t chunks = plan.Chunks();
  {
    std::lock_guard lock(listMutex);
    // Nothing leaves the queue while the lock is held: once it is full, every later chunk
    // would be dropped.
    for (std::int64_t i = 0; i < chunks && onceReadVarList.size() < vantrel::kMaxQueueEntries;
         ++i) {
      plan.Apply(i, *var);
      const auto &entries = onceReadVarList.entries();
      const bool queued = std::any_of(entries.begin(), entries.end(), [var](const VarInfo &e) {
        return e.kind == var->kind && e.varId == var->varId && e.station == var->station &&
               e.area == var->area && e.addr == var->addr && e.count == var->count;
      });
      if (!queued) onceReadVarList.push_back(*var);
    }
  }
  // The caller's record ends up holding the last chunk, or the converted range without one.
  if (chunks > 0) {
    plan.Apply(chunks - 1, *var);
  } else {
    var->addr = static_cast<qint32>(plan.addr);
    var->count = static_cast<qint32>(plan.count);
  }
  std::lock_guard lock(listMutex);
  return Size(onceReadVarList.size());
}
