#ifndef ZARN_RT_API_H
#define ZARN_RT_API_H

#include <zarn/KeyCounter.h>
#include <zarn/Logger.h>
#include <zarn/detail/RT_Consumer.h>
#include <zarn/detail/RT_Feature.h>
#include <zarn/detail/RT_FidField.h>
#include <zarn/detail/RT_Field.h>
#include <zarn/detail/RT_FieldMap.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>
#include <zarn/detail/RT_Request.h>
#include <zarn/detail/export.h>
#include <zarn/detail/rt_errno.h>

#include <cstddef>
#include <vector>

namespace WOX {

// Levels of the shared log, equal to the logger's LogLevel of the same name.
enum RT_LogLevel : int {
    RT_LOG_ALL = ZARN_LOG_ALL,
    RT_LOG_DEBUG = ZARN_LOG_DEBUG,
    RT_LOG_INFO = ZARN_LOG_INFO,
    RT_LOG_WARN = ZARN_LOG_WARN,
    RT_LOG_ERROR = ZARN_LOG_ERROR,
    RT_LOG_PANIC = ZARN_LOG_PANIC,
    RT_LOG_NONE = ZARN_LOG_NONE
};

// Writes size bytes at msg into the shared log with that source file and
// line: RT_LOG_INFO as an information line, RT_LOG_ALL as the bytes alone
// (only while the log's level is RT_LOG_ALL), any other level with the full
// header.  A null msg writes nothing.
ZARN_API void rt_log_p(RT_LogLevel severity, const char* msg, size_t size, const char* file, int line);

// The default-consumer facade and the process-wide services that need no
// consumer.
//
// Consumer operations: each calls RT_Consumer::get_default() (which makes the
// default consumer from "etc/woxrt.cfg" on first use) and then the consumer
// operation of the same name, returning its result unchanged.  They take no
// lock of their own; the consumer's operations lock as RT_Consumer.h says.
//
// Log operations act on the shared log under the logger's own lock.
//
// The property store: one name-to-text table per process, filled by the
// application from files or by calls and read by the connection engine for
// the settings an application leaves out (RT_CONNECTION, RT_HOST, RT_USER,
// RT_PASSWD).  It is built on first use and lives until the process ends.
// Every operation may be called from any thread; each holds the store's own
// lock for its whole run and takes no other lock inside it, so concurrent
// calls see whole updates.
class ZARN_API KZO {
public:
    // Bytes get_property writes into dest, the terminating NUL included.
    static const size_t MAX_PROPERTY_SIZE = 256;

    // Copies the property's first value, or def_val (null: the empty text)
    // when it is missing or has no value, into dest, which must hold
    // MAX_PROPERTY_SIZE bytes: the rest of them filled with NUL, a longer
    // value cut to its first 255 bytes.  Returns the length copied.  A null
    // name reads as a missing property; a null dest writes nothing.
    static size_t get_property(const char* name, char* dest, const char* def_val);
    // Makes value (null: the empty text) the property's only value.  A null
    // name is ignored.
    static void set_property(const char* name, const char* value);
    // Reads a configuration file or an http URL into the store, expanding
    // %variables%: with append false it replaces every property, with append
    // true it adds to them.  RT_E_NOT_FOUND when the source cannot be read.
    static rt_errno load_properties(const char* uri, bool append);

    // --- the default consumer --------------------------------------------------
    static void set_connection_ctrl_cb(RT_Consumer::CtrlCB cb, void* closure, void** old_closure);
    static const char* get_connection_info(size_t* dest_sz);
    static rt_errno set_connection_info(const char* connection_string);
    static rt_errno set_connection_info(const char* host_name, const char* user, const char* passwd);
    static rt_errno set_connection_info(const char* host_port, const char* user, const char* file_name,
                                        const char* key, const char* counter, const char* path, bool force_input,
                                        bool machine_account);
    static rt_errno set_otp_app_id(const char* app_id);
    static rt_errno set_otp_device_id(const char* device_id);
    static rt_errno request_passcode(const char* user, const char* serial);
    static rt_errno get_key_and_counter(const char* user, const char* serial, const char* passcode,
                                        KeyCounter& key_counter_out);
    // Passes the library's own interface version and platform.
    static rt_errno connect(bool async_connect);
    static rt_errno disconnect(bool keep_registrations);
    static bool is_connected();
    static const char* get_connected_host();
    static rt_errno workstation_connect(bool async_connect);
    static rt_errno workstation_connect(const char* user, const char* passwd, bool async_connect);
    static RT_Consumer::NtfyFxn set_notify_function(RT_Consumer::NtfyFxn notify_fxn, void* closure,
                                                    RT_Consumer::NtfyFxn thread_create_fxn,
                                                    RT_Consumer::NtfyFxn thread_destroy_fxn, void** old_closure);
    static rt_errno get_notify_socket(void* socket);
    static rt_errno lock();
    static rt_errno unlock();
    static rt_errno create_mswin_dispatch_window();
    static rt_errno destroy_mswin_dispatch_window();
    static rt_errno dispatch(int max_wait_time_in_ms);
    static rt_errno request(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, int* tag);
    static rt_errno request(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, std::vector<int>& tags);
    static rt_errno cancel(int tag, void** closure);
    static rt_errno get_record(int tag, const RT_Record** r, void** closure);
    static rt_errno get_record(int tag, RT_Record& r, void** closure);
    static size_t get_services(RT_Message* msg);
    static rt_errno update_cb(int tag, RT_Consumer::MesgCB cb, void* closure, void** old_closure);
    static unsigned num_tags(unsigned* srv_tags);
    static int get_next_tag(int tag_after, unsigned* srv_tag);
    static bool enable(RT_Feature& ftr);
    static bool disable(RT_Feature& ftr);
    static bool is_active(RT_Feature& ftr);
    static void set_send_unchanged_fields(bool enable);
    static bool set_http_proxy(const char* proxy_host);
    static bool set_http_proxy(const char* proxy_host, const char* proxy_user, const char* proxy_password);
    static void set_high_water_mark(unsigned high_water_mark);
    static unsigned get_high_water_mark();
    static size_t message_queue_size();
    static void clear_queue();

    // --- the shared log ----------------------------------------------------------
    // Opens filename (appending or starting afresh, see Logger::open) and
    // writes the version line woxrt_label there: 0, RT_E_ACCESS when it
    // cannot be opened, RT_E_INVAL for a null filename.
    static rt_errno log_open(const char* filename, bool append);
    static void log_close();
    // One line of level severity holding the size bytes at msg (null: none).
    static void log(RT_LogLevel severity, const char* msg, size_t size);
    // Each returns the value in force before.
    static RT_LogLevel log_level(RT_LogLevel new_level);
    static size_t log_set_max(size_t new_limit);
};

}  // namespace WOX

#endif
