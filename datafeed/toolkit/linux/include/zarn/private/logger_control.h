#ifndef ZARN_PRIVATE_LOGGER_CONTROL_H
#define ZARN_PRIVATE_LOGGER_CONTROL_H

#include <string>

// Changing the logger while the process runs: the LOGGER_ environment
// variables and the "LOGGER." subjects that other processes post over the
// post office.  Both end in handle_logger_control.
//
// Lock order: the post office lock (zarn_global_lock_r) first, then
// zarn_logger_lock.  Every function here takes them in that order, or
// expects its caller to hold them as stated.
namespace WOX {

// The pattern, and the help text that "_HELP" shows for it.
extern const char* const kLoggerControlSubject;
extern const char* const kLoggerControlHelp;

// The post office callback for "LOGGER.*".  Takes the post office lock,
// then the logger lock; applies the subject, writes the exchange as an
// information line and, unless sub_id is PostOffice::INVALID_SUBSCRIPTION_ID
// (the environment route), replies to `from`.
void handle_logger_control(unsigned int sub_id, const std::string& from, const std::string& subj,
                           const std::string& body, void* closure);

// Applies one subject with its body and returns the reply text.  The caller
// holds the post office lock and then the logger lock.
std::string apply_logger_control(const std::string& subj, const std::string& body);

// LOGGER_DEBUG_<category> and LOGGER_<DEBUG|LIMIT|SEVERITY|TSTAMP|TSTAMP_MS|
// THREAD_ID|LINE_NUM>, applied through handle_logger_control.
void read_environment_variables();

// Logger::open's and Logger::close's part: make (once) or drop the
// "LOGGER.*" subscription.  The caller holds the post office lock and then
// the logger lock.  A failed subscription is tried again at the next open.
void logger_control_attach();
void logger_control_detach();

}  // namespace WOX

#endif
