/*
 * Turns the damage and output flags the engine sets into Diag-level records written with ublDiag,
 * one per finding. reportMemberDamage runs once per member during the list walk and counts into a
 * DamageReport. Once kNamedMembers damaged members have been named, later ones only raise
 * `beyond`, and reportArchiveNotes prints that count as one summary line before the archive-wide
 * notes. So one report serves all of an archive's members and is closed by reportArchiveNotes
 * after the walk. reportMemberOutput is independent of the report and runs after each extraction
 * with the engine's return code.
 */
#include "plugin/damage_report.h"

#include "ubl/diag.h"

namespace {

// Damaged members named one by one per archive; a summary counts the rest, so a
// hostile archive cannot flood a host that asked for diagnostics.
constexpr int32_t kNamedMembers = 16;

}  // namespace

void reportMemberDamage(DamageReport* report, int32_t position, const RARHeaderDataEx& header) {
  // A member with no damage bits is neither named nor counted.
  if (header.Damage == 0) return;
  // The check comes before the increment, so `members` never exceeds 16. Example: 20 damaged
  // members give 16 named ones and `beyond` of 4, printed later as "4 more damaged members".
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
  // Both stream bits share one record; when both are set, the wording for the name that cannot be
  // decoded is used.
  if (header.Damage & (RHDD_STREAM_UNNAMED | RHDD_STREAM_BADNAME)) {
    ublDiag(u"ArchOpenFile: %S: member %d \"%s\": the stream's stored name %s, so it is "
            u"named after its owner with a marker\n",
            report->archive, position, header.FileNameW,
            (header.Damage & RHDD_STREAM_BADNAME) ? u"cannot be decoded" : u"is empty");
  }
  if (header.Damage & RHDD_DATA_CUT) {
    ublDiag(u"ArchOpenFile: %S: member %d \"%s\": data cut short by the end of the archive\n",
            report->archive, position, header.FileNameW);
  }
  // What was read leniently, one line per kind.
  static const struct {
    unsigned bit;
    const char16_t* what;
  } kFindings[] = {
      {RHDD_FIELDS, u"fields do not fit the header; read with the name clamped and missing "
                    u"fields as zero or absent"},
      {RHDD_SIZE_INVALID, u"declared unpacked size of 2^63 or more, read as 0"},
      {RHDD_HEADER_CUT, u"header cut by the end of the volume; missing bytes read as zero"},
      {RHDD_DIR_DATA, u"directory with a data area; the area is read as further headers"},
      {RHDD_NAME_CUT, u"name field holds more than the name, which ends at a zero or an "
                      u"invalid character"},
      {RHDD_SPLIT_MISMATCH, u"a later part in the next volume has another name or lacks its "
                            u"split flag; joined by the split flags"},
      {RHDD_QUICK_OPEN, u"described as the archive's quick-open cache gives it, which an "
                        u"extractor reads and which differs from the archive's body"},
      {RHDD_BODY_VIEW, u"described as the archive's body gives it; an extractor reads the "
                       u"quick-open cache here, which differs"},
  };
  // A member may carry several of these bits; each set bit adds its own record after the dedicated
  // lines above.
  for (const auto& f : kFindings) {
    if (header.Damage & f.bit) {
      ublDiag(u"ArchOpenFile: %S: member %d \"%s\": %s\n", report->archive, position,
              header.FileNameW, f.what);
    }
  }
}

void reportMemberOutput(const char* function, const char* archive, int32_t position,
                        const char16_t* member, RARHANDLE handle, int rc) {
  RARMemberOutput out;
  // Nothing is written when the extraction failed, when the engine cannot supply the output
  // record, or when it flags no departure.
  if (rc != 0 || RARGetMemberOutput(handle, &out) != 0 || out.Flags == 0) return;
  // Placeholders keep a null archive or member name out of the format arguments.
  const char* name = archive != nullptr ? archive : "(archive)";
  const char16_t* who = member != nullptr ? member : u"";
  const auto delivered = static_cast<unsigned long long>(out.Delivered);
  const auto declared = static_cast<unsigned long long>(out.Declared);
  // The excess is delivered minus declared: 1,100 delivered against 1,000 declared prints "100
  // more than the 1000".
  if (out.Flags & RAR_OUT_LONGER) {
    ublDiag(u"%S: %S: member %d \"%s\": delivered %llu bytes, %llu more than the %llu it "
            u"declares (a filter's output runs past the declared size)\n",
            function, name, position, who, delivered, delivered - declared, declared);
  }
  if (out.Flags & RAR_OUT_SHORTER) {
    ublDiag(u"%S: %S: member %d \"%s\": delivered %llu bytes of the %llu it declares; its data "
            u"ends first and its checksum fits\n",
            function, name, position, who, delivered, declared);
  }
  if (out.Flags & RAR_OUT_CLIPPED) {
    ublDiag(u"%S: %S: member %d \"%s\": stored data longer than the %llu bytes it declares; "
            u"cut there\n",
            function, name, position, who, declared);
  }
  if (out.Flags & RAR_OUT_UNKNOWN_SIZE) {
    ublDiag(u"%S: %S: member %d \"%s\": size marked unknown; delivered %llu bytes, to the end "
            u"of its data\n",
            function, name, position, who, delivered);
  }
  if (out.Flags & RAR_OUT_RAW_TAIL) {
    ublDiag(u"%S: %S: member %d \"%s\": encrypted data not whole 16-byte blocks; its last "
            u"bytes are delivered as stored\n",
            function, name, position, who);
  }
  // The flags are tested independently, so one member can produce several records in this order.
  if (out.Flags & RAR_OUT_AFTER_FAILURE) {
    ublDiag(u"%S: %S: member %d \"%s\": decoded on from a solid run that an earlier member "
            u"failed to decode\n",
            function, name, position, who);
  }
}

void reportArchiveNotes(DamageReport* report, RARHANDLE handle, const char16_t* lastMember) {
  if (report->beyond > 0) {
    ublDiag(u"ArchOpenFile: %S: %d more damaged members\n", report->archive, report->beyond);
  }
  RARArchiveNotes notes;
  // Without the engine's notes, only the summary of unnamed members is written.
  if (RARGetArchiveNotes(handle, &notes) != 0) return;
  if (notes.Flags & RAR_NOTE_DECOY) {
    ublDiag(u"ArchOpenFile: %S: %u signature(s) before offset %lld did not open and were "
            u"passed over\n",
            report->archive, notes.Decoys, static_cast<long long>(notes.ArchiveStart));
  }
  // Findings that need nothing but the archive's name.
  static const struct {
    unsigned flag;
    const char16_t* format;
  } kPlain[] = {
      {RAR_NOTE_MAIN_CRC,
       u"ArchOpenFile: %S: main header checksum mismatch, read because its fields are "
       u"consistent\n"},
      {RAR_NOTE_BLOCK_CRC,
       u"ArchOpenFile: %S: service or end header checksum mismatch, read because its "
       u"fields are consistent\n"},
      {RAR_NOTE_BEFORE_MAIN,
       u"ArchOpenFile: %S: blocks before the main header were read and passed over\n"},
      {RAR_NOTE_MAIN_FIELDS,
       u"ArchOpenFile: %S: main header flags a volume number it lacks; its extra area "
       u"is ignored\n"},
      {RAR_NOTE_QUICK_OPEN,
       u"ArchOpenFile: %S: the quick-open cache disagrees with the archive's body; members "
       u"are listed as the cache gives them, then as the body gives them\n"},
      {RAR_NOTE_QUICK_OPEN_DAMAGED,
       u"ArchOpenFile: %S: quick-open cache records were passed over (bad checksum, "
       u"oversized, unreadable framing, or past the size the reader holds)\n"},
  };
  // Each set flag in the table yields its fixed line, in table order.
  for (const auto& p : kPlain) {
    if (notes.Flags & p.flag) ublDiag(p.format, report->archive);
  }
  if (notes.Flags & RAR_NOTE_CUT_SHORT) {
    // CutAt packs two fields: the low 48 bits are the offset, and the bits from 48 up are the
    // volume number. Example: (2 << 48) | 5000 prints offset 5000 of volume 2.
    const uint64_t at = uint64_t(notes.CutAt);
    ublDiag(u"ArchOpenFile: %S: the archive is cut short at offset %llu of volume %u, after "
            u"member \"%s\"\n",
            report->archive, static_cast<unsigned long long>(at & 0xFFFFFFFFFFFFull),
            unsigned(at >> 48), lastMember != nullptr ? lastMember : u"(none)");
  }
}
