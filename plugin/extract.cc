// Extraction of the member at the cursor into a caller buffer or a file.
//
// Both answer ARCH_OK, ARCH_E_FAILED or, when memory ran out, ARCH_STAT_ERR_NO_MEMORY.
// Whenever the engine ends up past the member (success, or a failure it did not return
// from), the cursor follows it to the next member; when the engine returned to the
// member's own header (a failure while a password is set), the cursor stays so the
// member can be tried again.
#include "platform/plain_file.h"
#include "plugin/arcunpack.h"
#include "plugin/damage_report.h"
#include "plugin/memory_target.h"
#include "plugin/cursor.h"
#include "rarlib/rar.h"
#include "ubl/diag.h"
#include "ubl/memory.h"

namespace {

bool canExtract(ArchContext* ctx, const void* target) {
  return ctx != nullptr && target != nullptr && isOpen(ctx) && ctx->index != nullptr;
}

// Moves the cursor as the engine moved during an extraction that started on the member
// header at `headerAt` and returned `rc`. The engine either stands past the member and the
// service blocks that belong to it, or, after a failure while a password is set, back on
// the member's own header.
int32_t followEngine(ArchContext* ctx, int64_t headerAt, int rc) {
  int32_t result = ARCH_OK;
  if (rc != 0) {
    noteFailure(ctx, rc);
    // Memory that ran out is not a fault of the member: the host may retry with more.
    if (rc == ERAR_NO_MEMORY) {
      ublError(u"no memory to decode member %d\n", ctx->currentIndex);
      result = ARCH_STAT_ERR_NO_MEMORY;
    } else {
      ublDiag(u"member %d \"%s\" failed: %s (engine code %d)\n", ctx->currentIndex,
              ctx->memberName != nullptr ? ctx->memberName : u"", engineCodeText(rc), rc);
      result = ARCH_E_FAILED;
    }
  }
  const int64_t now = enginePosition(ctx);
  if (headerAt < 0 || now < 0 || now == headerAt) return result == ARCH_OK ? ARCH_E_FAILED : result;
  // The header after a member that was not the last cannot be read: the cursor stays.
  // For want of memory that is said as such, once.
  if (arriveAtNext(ctx) == Step::kHeaderLost) {
    if (result == ARCH_STAT_ERR_NO_MEMORY) return result;
    if (ctx->state->lastFailure != ERAR_NO_MEMORY) return ARCH_E_FAILED;
    ublError(u"no memory to read the header after member %d\n", ctx->currentIndex);
    return ARCH_STAT_ERR_NO_MEMORY;
  }
  return result;
}

}  // namespace

extern "C" {

ARCH_API int32_t ArchReadMemberToBuffer(ArchContext* ctx, void* buffer, uint32_t size) {
  if (!canExtract(ctx, buffer)) return ARCH_E_FAILED;
  MemoryTarget target{static_cast<uint8_t*>(buffer), size};
  RARSetCallback(ctx->state->handle, memoryTargetDeliver, &target);
  RARSetRoomCallback(ctx->state->handle, memoryTargetRoom);
  handPassword(ctx);
  const int64_t headerAt = enginePosition(ctx);
  const int rc = RARProcessFileW(ctx->state->handle, RAR_EXTRACT, nullptr, nullptr);
  // Later extractions never land here.
  RARSetRoomCallback(ctx->state->handle, nullptr);
  RARSetCallback(ctx->state->handle, nullptr, nullptr);
  reportMemberOutput("ArchReadMemberToBuffer", ctx->state->archiveName, ctx->currentIndex,
                     ctx->memberName, ctx->state->handle, rc);
  return followEngine(ctx, headerAt, rc);
}

ARCH_API int32_t ArchReadMemberToFile(ArchContext* ctx, const ArchChar16* destPath) {
  if (!canExtract(ctx, destPath)) return ARCH_E_FAILED;
  handPassword(ctx);
  // A directory member creates nothing: whatever file stands at its path goes, unless
  // it is a file the archive is read from.
  if ((ctx->state->headerRecord.Flags & RHDF_DIRECTORY) == RHDF_DIRECTORY) {
    PlatFileId id;
    if (platPathIdentityW(destPath, &id) == 0 &&
        RARReadsFile(ctx->state->handle, id.device, id.inode) != 0) {
      return ARCH_E_FAILED;
    }
    ublDeleteFileW(destPath);
  }
  const int64_t headerAt = enginePosition(ctx);
  const int rc = RARProcessFileW(ctx->state->handle, RAR_EXTRACT, nullptr, destPath);
  reportMemberOutput("ArchReadMemberToFile", ctx->state->archiveName, ctx->currentIndex,
                     ctx->memberName, ctx->state->handle, rc);
  return followEngine(ctx, headerAt, rc);
}

}  // extern "C"
