#include "plugin/damage_report.h"

#include "ubl/diag.h"

namespace {

// Damaged members named one by one per archive; a summary counts the rest, so a
// hostile archive cannot flood a host that asked for diagnostics.
constexpr int32_t kNamedMembers = 16;

}  // namespace

void reportMemberDamage(DamageReport* report, int32_t position, const RARHeaderDataEx& header) {
  if (header.Damage == 0) return;
  if (report->members >= kNamedMembers) {
    report->beyond += 1;
    return;
  }
  report->members += 1;
  if (header.Damage & RHDD_HEADER_CRC) {
    ublDiag(u"ArchOpenFile: %S: member %d \"%s\": header checksum mismatch, read because its "
            u"fields are consistent\n",
            report->archive, position, header.FileNameW);
  }
  if (header.Damage & RHDD_DATA_CUT) {
    ublDiag(u"ArchOpenFile: %S: member %d \"%s\": data cut short by the end of the archive\n",
            report->archive, position, header.FileNameW);
  }
}

void reportArchiveNotes(DamageReport* report, RARHANDLE handle, const char16_t* lastMember) {
  if (report->beyond > 0) {
    ublDiag(u"ArchOpenFile: %S: %d more damaged members\n", report->archive, report->beyond);
  }
  RARArchiveNotes notes;
  if (RARGetArchiveNotes(handle, &notes) != 0) return;
  if (notes.Flags & RAR_NOTE_DECOY) {
    ublDiag(u"ArchOpenFile: %S: %u signature(s) before offset %lld did not open and were "
            u"passed over\n",
            report->archive, notes.Decoys, static_cast<long long>(notes.ArchiveStart));
  }
  if (notes.Flags & RAR_NOTE_MAIN_CRC) {
    ublDiag(u"ArchOpenFile: %S: main header checksum mismatch, read because its fields are "
            u"consistent\n",
            report->archive);
  }
  if (notes.Flags & RAR_NOTE_BLOCK_CRC) {
    ublDiag(u"ArchOpenFile: %S: service or end header checksum mismatch, read because its "
            u"fields are consistent\n",
            report->archive);
  }
  if (notes.Flags & RAR_NOTE_CUT_SHORT) {
    const uint64_t at = uint64_t(notes.CutAt);
    ublDiag(u"ArchOpenFile: %S: the archive is cut short at offset %llu of volume %u, after "
            u"member \"%s\"\n",
            report->archive, static_cast<unsigned long long>(at & 0xFFFFFFFFFFFFull),
            unsigned(at >> 48), lastMember != nullptr ? lastMember : u"(none)");
  }
}
