#include "plugin/cursor.h"

#include "plugin/context_flags.h"

static_assert(sizeof(ArchContext::flags) == kFlagSlots, "one name per slot");

bool isOpen(const ArchContext* ctx) {
  return ctx != nullptr && ctx->state != nullptr && ctx->state->handle != nullptr;
}

void handPassword(RarState* state, const MemberIndex* index) {
  const char* password = index != nullptr ? index->password : nullptr;
  // Without a password the engine is told only when it holds one: a repeated "none"
  // would make it read the next header again for nothing.
  if (password == nullptr && !state->passwordHanded) return;
  RARSetPassword(state->handle, password);
  state->passwordHanded = password != nullptr;
}

void handPassword(ArchContext* ctx) { handPassword(ctx->state, ctx->index); }

void describeMember(ArchContext* ctx, const RarState* state) {
  const uint8_t live = state->handle != nullptr ? 1 : 0;
  ctx->flags[kFlagDescribing] = live;
  ctx->flags[kFlagDescribingToo] = live;
  ctx->flags[kFlagZero2] = 0;
  ctx->flags[kFlagZero3] = 0;
  ctx->flags[kFlagEncrypted] = (state->headerRecord.Flags & RHDF_ENCRYPTED) ? 1 : 0;
  ctx->flags[kFlagSigned] = (state->openRecord.Flags & ROADF_SIGNED) ? 1 : 0;
  ctx->flags[kFlagZero7] = 0;
  ctx->flags[kFlagNoMember] = uint32_t(ctx->memberCount) < 1u ? 1 : 0;
  ctx->method = state->headerRecord.Method;
  // 4 GiB or more saturates: a host budgeting by size is never shown a small one.
  ctx->unpackedSize = state->headerRecord.UnpSizeHigh != 0 ? 0xFFFFFFFFu : state->headerRecord.UnpSize;
  ctx->memberName = memberFullName(state);
}

void describeNoArchive(ArchContext* ctx) {
  ctx->flags[kFlagDescribing] = ctx->flags[kFlagDescribingToo] = 0;
  ctx->flags[kFlagZero2] = ctx->flags[kFlagZero3] = 0;
  ctx->flags[kFlagNoMember] = 1;
  ctx->memberCount = 0;
}

int64_t enginePosition(ArchContext* ctx) {
  int64_t current = -1;
  int64_t next = -1;
  if (RARGetBlockPositions(ctx->state->handle, &current, &next) != 0) return -1;
  return current;
}

void noteFailure(ArchContext* ctx, int engineCode) {
  if (engineCode != 0) ctx->state->lastFailure = engineCode;
}

const char16_t* engineCodeText(int engineCode) {
  switch (engineCode) {
    case ERAR_END_ARCHIVE: return u"end of the archive";
    case ERAR_NO_MEMORY: return u"no memory";
    case ERAR_BAD_DATA: return u"bad data or a broken header";
    case ERAR_BAD_ARCHIVE: return u"not a RAR archive";
    case ERAR_UNKNOWN_FORMAT: return u"unsupported format or over the work bound";
    case ERAR_EOPEN: return u"a volume is missing";
    case ERAR_ECREATE: return u"the destination cannot be created";
    case ERAR_EREAD: return u"read error";
    case ERAR_EWRITE: return u"write error";
    case ERAR_MISSING_PASSWORD: return u"password missing";
    case ERAR_EREFERENCE: return u"the member it copies is unavailable";
    case ERAR_BAD_PASSWORD: return u"wrong password";
    case ERAR_RESOURCES: return u"no descriptor or memory left";
    default: return u"engine failure";
  }
}

Step arriveAtNext(ArchContext* ctx) {
  RarState* st = ctx->state;
  const int rc = RARReadHeaderEx(st->handle, &st->headerRecord);
  if (rc != 0) {
    // The read after the last member fails by nature; before it, it is a fault.
    if (int64_t(ctx->currentIndex) + 1 < ctx->memberCount) {
      noteFailure(ctx, rc);
      return Step::kHeaderLost;
    }
  }
  ctx->currentIndex += 1;
  describeMember(ctx, st);
  return Step::kMoved;
}

Step stepForward(ArchContext* ctx) {
  // Past the last member the engine holds no member: there is nothing to pass over.
  if (ctx->currentIndex < ctx->memberCount) {
    const int rc = RARProcessFileW(ctx->state->handle, RAR_SKIP, nullptr, nullptr);
    if (rc != 0) {
      noteFailure(ctx, rc);
      return Step::kStuck;
    }
  }
  return arriveAtNext(ctx);
}
