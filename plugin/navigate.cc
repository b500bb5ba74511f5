// The forward-only cursor and the name lookups. Names match when their UTF-16 code units
// are identical; a lookup answers the first member with that name, counting from 0.
#include <cstdint>

#include "plugin/arcunpack.h"
#include "plugin/cursor.h"

namespace {

// First position of `name` among the members, or -1 (also when the lookup cannot be made).
int32_t firstPosition(ArchContext* ctx, const ArchChar16* name) {
  if (ctx == nullptr || name == nullptr || !isOpen(ctx) || ctx->index == nullptr ||
      ctx->index->count == 0) {
    return -1;
  }
  return ctx->index->lookup.find(name);
}

}  // namespace

extern "C" {

ARCH_API int32_t ArchNextItem(ArchContext* ctx) {
  if (!isOpen(ctx) || ctx->currentIndex == INT32_MAX) return ARCH_NO_ITEM;
  // Past the last member the step succeeds too: the cursor keeps counting, as hosts
  // walking to memberCount expect. A header that cannot be read before the last member
  // is a failure, not a member: the context keeps describing the member it stood at.
  return stepForward(ctx) == Step::kMoved ? ctx->currentIndex : ARCH_NO_ITEM;
}

ARCH_API uint8_t ArchFindItemByPath(ArchContext* ctx, const ArchChar16* name) {
  const int32_t target = firstPosition(ctx, name);
  // Not found (-1) falls here too; a later member of the same name is not considered.
  if (target < 0 || target < ctx->currentIndex) return 0;
  while (ctx->currentIndex < target) {
    switch (stepForward(ctx)) {
      case Step::kMoved:
        continue;
      case Step::kHeaderLost:
        // The step was taken, but the member reached cannot be described: not found.
        ctx->currentIndex += 1;
        return 0;
      case Step::kStuck:
        return 0;
    }
  }
  describeMember(ctx, ctx->state);
  return 1;
}

ARCH_API uint8_t ArchDoesMemberExist(ArchContext* ctx, const ArchChar16* name) {
  return firstPosition(ctx, name) >= 0 ? 1 : 0;
}

}  // extern "C"
