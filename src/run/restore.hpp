// --restore: going back to the backups in one step, in place of the six
// phases of a conversion.
//
// A run with --backup keeps the files it replaces as they were, and once it
// replaces any it keeps each of them, so that the backups hold the board's
// files of one moment: MGROUPS.BAK, MSGAREAS.BAK and, with --keep-edits,
// MSGAREAS.TBB. A restore stages each file with its backup's bytes as its new
// contents and backups on, and puts them in place as a run puts its own
// (run/outputs.hpp): together, under the ProBoard directory's claim, as one
// journaled transaction, each file checked to be still the one read, and
// each backup too. The file in place becomes the backup (a second name of
// it, as a run's backup is), so file and backup change places, and a second
// restore goes forward again.
//
//   MGROUPS.PB    from MGROUPS.BAK    both backups must be there
//   MSGAREAS.PB   from MSGAREAS.BAK
//   MSGAREAS.TNB  from MSGAREAS.TBB   where both are there
//
// A base without its backup stays as it is, and a warning tells what that
// means for the next run with --keep-edits; a backup of the base without a
// base (the sysop deleted it to start afresh) stays too.
//
// Refused before anything changes, with a message line (exit code 255) and
// the cause on standard error:
//   - a backup of the pair missing;
//   - a backup that is not a whole number of its file's records;
//   - backups that can't be of one moment: an area of MSGAREAS.BAK (or of
//     MSGAREAS.TBB) in a group MGROUPS.BAK does not have. tarno writes every
//     area with the number of its group in the MGROUPS.PB of the same run,
//     so such an area was kept at another moment than MGROUPS.BAK; unless
//     the board has it so now too (the same area at its place in
//     MSGAREAS.PB, in that same group, which MGROUPS.PB lacks as well): a
//     sysop's own area left in a group that TARNO.CTL no longer defines.
//
// Nothing else is read: not GEcho's files, TARNO.CTL, AKA.PRO or CONFIG.PRO.
#pragma once

namespace tarno {

void RestoreBackups();

}  // namespace tarno
