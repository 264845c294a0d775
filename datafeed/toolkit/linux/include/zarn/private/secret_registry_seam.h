#ifndef ZARN_PRIVATE_SECRET_REGISTRY_SEAM_H
#define ZARN_PRIVATE_SECRET_REGISTRY_SEAM_H

// For fuzzers, which run many unrelated inputs in one process: no part of
// the library calls these.
namespace WOX {
namespace secret_registry {
namespace seam {

// Empties the registry, whose passwords would otherwise pile up for the
// whole run.  No other thread may mask meanwhile.
void forget_all();
// While set, registrations are dropped: for a fuzzer that checks what the
// site masks alone let through, as the last mask would hide its findings.
void ignore_registrations(bool ignore);

}  // namespace seam
}  // namespace secret_registry
}  // namespace WOX

#endif
