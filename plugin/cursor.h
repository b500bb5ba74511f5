// The cursor: the one place that moves the engine handle through the members, hands it
// the password, describes the member it stands on in the context and keeps the engine's
// code of the last failure. The exports that walk, look up and extract use it; none of
// them drives the handle's walk or writes the descriptive fields themselves.
//
// All functions but isOpen, handPassword (with its own arguments) and describeNoArchive
// take a context that passed the open test.
#pragma once

#include <cstdint>

#include "plugin/records.h"

// The open test: a context with an archive whose engine handle is live.
bool isOpen(const ArchContext* ctx);

// Hands `index`'s password (none when `index` or its password is null) to the engine
// handle of `state`, so the engine always holds exactly the password the index holds.
void handPassword(RarState* state, const MemberIndex* index);
// The same for an open context.
void handPassword(ArchContext* ctx);

// Describes the member the engine handle stands on in the context: flags, method,
// unpacked size and name. Leaves currentIndex and memberCount alone; memberCount must
// be final before the first call.
void describeMember(ArchContext* ctx, const RarState* state);

// Describes "no archive, no member" (an open that found nothing to stand on): flags
// [0..3] 0, [8] 1, memberCount 0.
void describeNoArchive(ArchContext* ctx);

// Where the engine stands: the archive offset of the block it is on (the member header
// read last, or the block after a processed member). -1 when it cannot tell.
int64_t enginePosition(ArchContext* ctx);

// Keeps `engineCode` (an ERAR_* value other than 0) as the context's last failure.
void noteFailure(ArchContext* ctx, int engineCode);

// Words for an engine code, for diagnostics ("bad data", "volume missing", ...).
const char16_t* engineCodeText(int engineCode);

enum class Step {
  kMoved,       // on the next member (or one past the last): counted and described
  kStuck,       // the engine could not get past the current member: nothing changed
  kHeaderLost,  // the engine is past the current member, but the header of the next
                // one, which the open counted, cannot be read: the context is unchanged
};

// Ends a move once the engine stands past the current member (it was skipped or
// processed): reads the next header, counts the cursor up and describes the new member.
// The read after the last member fails by nature and still counts as kMoved.
Step arriveAtNext(ArchContext* ctx);

// One step forward: passes over the current member without decoding it (unless the
// cursor is already past the last one), then arrives as arriveAtNext does.
Step stepForward(ArchContext* ctx);
