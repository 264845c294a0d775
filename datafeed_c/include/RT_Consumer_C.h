#ifndef WOXRTC_RT_CONSUMER_C_H
#define WOXRTC_RT_CONSUMER_C_H

/* A consumer: one feed connection with its subscriptions, record images and
 * dispatch.  Conventions as in RT_Api_C.h; c is always required, and so is
 * every err_out and out.  A consumer's results (rt_errno_c) go to err_out.
 *
 * Callbacks: the message and control callbacks given here receive message
 * and record handles valid only during the call (see MesgCB_C).  Each
 * request, update_cb and the control callback keep a closure record in the
 * handle; a successful cancel frees the tag's record, the rest go with the
 * handle.
 *
 * Threads: one handle's request, cancels and update_cb must not run at the
 * same time on several threads; the consumer's own operations lock as the
 * object interface says, and callbacks run on the dispatching thread. */

#include "KeyCounter_C.h"
#include "RT_Api_C.h"
#include "RT_Message_C.h"
#include "RT_Record_C.h"
#include "RT_Request_C.h"

RT_C_BEGIN

/* A consumer configured from "etc/woxrt.cfg" (NULL config_path too), or
 * from config_path; NULL when it cannot be made. */
RT_C_API RTConsumerHandle* RT_Consumer_default_new(void);
RT_C_API RTConsumerHandle* RT_Consumer_new(const char* config_path);
/* A new handle over the process-wide default consumer (the one the KZO_
 * functions use).  Deleting it takes its callbacks off the default consumer
 * and leaves the consumer itself alive. */
RT_C_API RTConsumerHandle* RT_Consumer_get_default(void);
/* Destroys an owned consumer (closing its connection), then the handle's
 * closure records.  NULL is ignored. */
RT_C_API void RT_Consumer_delete(RTConsumerHandle* c);

/* Logs the C interface's version line; every connect function does first. */
RT_C_API void print_version(void);

/* The control callback receives connection events ("CONNECTED",
 * "DISCONNECTED", ...); NULL removes it.  old_closure (optional) receives the
 * closure set before. */
RT_C_API bool RT_Consumer_set_connection_ctrl_cb(RTConsumerHandle* c, CtrlCB_C cb, void* closure,
                                                 void** old_closure);
/* The server list as text (owned by the consumer until the next call); its
 * length to dest_sz when given. */
RT_C_API bool RT_Consumer_get_connection_info(RTConsumerHandle* c, size_t* dest_sz, const char** value_out);
/* Server lists for the next connect: a connection string of entries
 * "user:password@host:port" separated by '|' (a '|', '@', '/', '?' or '#'
 * in a user or password written "%" and two hex digits, '|' as %7C, or
 * %%7C in a configuration file), a host with user and password, or a
 * passcode account (device_id names the counter file). */
RT_C_API bool RT_Consumer_set_connection_info_str(RTConsumerHandle* c, const char* connection_string_uri,
                                                  rt_errno_c* err_out);
RT_C_API bool RT_Consumer_set_connection_info_password(RTConsumerHandle* c, const char* host_port,
                                                       const char* user, const char* passwd,
                                                       rt_errno_c* err_out);
RT_C_API bool RT_Consumer_set_connection_info_key_counter(RTConsumerHandle* c, const char* host_port,
                                                          const char* user, const char* device_id,
                                                          const char* key, const char* counter,
                                                          const char* path, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_set_connection_info_all_args(RTConsumerHandle* c, const char* host_port,
                                                       const char* user, const char* device_id,
                                                       const char* key, const char* counter, const char* path,
                                                       bool force_input, bool machine_account,
                                                       rt_errno_c* err_out);
/* app_id and device_id are required. */
RT_C_API bool RT_Consumer_set_otp_app_id(RTConsumerHandle* c, const char* app_id, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_set_otp_device_id(RTConsumerHandle* c, const char* device_id, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_request_passcode(RTConsumerHandle* c, const char* user, const char* serial,
                                           rt_errno_c* err_out);
/* Fills key_counter_out (required) with the user's key and counter. */
RT_C_API bool RT_Consumer_get_key_and_counter(RTConsumerHandle* c, const char* user, const char* serial,
                                              const char* passcode, KeyCounter* key_counter_out,
                                              rt_errno_c* err_out);

/* Connects synchronously (connected and logged in on return) or
 * asynchronously (dispatch sees "CONNECTED").  connect_version passes the
 * application's interface version (required) and platform (NULL: this
 * library's). */
RT_C_API bool RT_Consumer_connect(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_connect_async(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_connect_version(RTConsumerHandle* c, bool async_connect, const char* version,
                                          const char* platform, rt_errno_c* err_out);
/* Forgets every subscription, or keeps them for the next connect. */
RT_C_API bool RT_Consumer_disconnect(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_disconnect_keep_registration(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_is_connected(RTConsumerHandle* c, bool* out);
/* NULL when not connected. */
RT_C_API bool RT_Consumer_get_connected_host(RTConsumerHandle* c, const char** host);

RT_C_API bool RT_Consumer_workstation_connect(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_workstation_connect_async(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_workstation_connect_username(RTConsumerHandle* c, const char* user,
                                                       rt_errno_c* err_out);
RT_C_API bool RT_Consumer_workstation_connect_with_password(RTConsumerHandle* c, const char* user,
                                                            const char* passwd, bool async_connect,
                                                            rt_errno_c* err_out);
RT_C_API bool RT_Consumer_workstation_connect_async_username(RTConsumerHandle* c, const char* user,
                                                             rt_errno_c* err_out);

/* old_fxn and old_closure are optional. */
RT_C_API bool RT_Consumer_set_notify_function(RTConsumerHandle* c, NtfyFxn_C notify_fxn, void* closure,
                                              NtfyFxn_C* old_fxn);
RT_C_API bool RT_Consumer_set_notify_functions(RTConsumerHandle* c, NtfyFxn_C notify_fxn, void* closure,
                                               NtfyFxn_C thread_create_fxn, NtfyFxn_C thread_destroy_fxn,
                                               void** old_closure, NtfyFxn_C* old_fxn);
/* The socket (an int) goes through notify_socket. */
RT_C_API bool RT_Consumer_get_notify_socket(RTConsumerHandle* c, void* notify_socket, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_create_mswin_dispatch_window(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_destroy_mswin_dispatch_window(RTConsumerHandle* c, rt_errno_c* err_out);

/* Dispatch without waiting, or waiting up to max_wait_time_ms (negative:
 * no limit). */
RT_C_API bool RT_Consumer_dispatch(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_dispatch_with_timeout(RTConsumerHandle* c, int max_wait_time_ms,
                                                rt_errno_c* err_out);

/* Subscribes with req (required, holding its request); the client tag goes
 * to *tag (required), also when err_out is RT_E_NO_SERV or RT_E_NO_CONN. */
RT_C_API bool RT_Consumer_request(RTConsumerHandle* c, RTRequest* req, MesgCB_C cb, void* closure, int* tag,
                                  rt_errno_c* err_out);
RT_C_API bool RT_Consumer_cancel(RTConsumerHandle* c, int tag, rt_errno_c* err_out);
/* closure (optional) receives the subscription's closure, NULL when the
 * consumer had none for the tag. */
RT_C_API bool RT_Consumer_cancel_get_closure(RTConsumerHandle* c, int tag, void** closure,
                                             rt_errno_c* err_out);
/* Replaces a subscription's callback and closure; old_closure (optional)
 * receives the replaced closure. */
RT_C_API bool RT_Consumer_update_cb(RTConsumerHandle* c, int tag, MesgCB_C cb, void* closure,
                                    void** old_closure, rt_errno_c* err_out);

RT_C_API bool RT_Consumer_lock(RTConsumerHandle* c, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_unlock(RTConsumerHandle* c, rt_errno_c* err_out);

/* Copies the tag's record image into r (required); closure as in
 * RT_Consumer_cancel_get_closure. */
RT_C_API bool RT_Consumer_get_record(RTConsumerHandle* c, int tag, RTRecord* r, rt_errno_c* err_out);
RT_C_API bool RT_Consumer_get_record_and_closure(RTConsumerHandle* c, int tag, RTRecord* r, void** closure,
                                                 rt_errno_c* err_out);
/* Fills msg (required) with one SERVICE_NAME field per service up; their
 * number goes to out. */
RT_C_API bool RT_Consumer_get_services(RTConsumerHandle* c, RTMessage* msg, size_t* out);
RT_C_API bool RT_Consumer_num_tags(RTConsumerHandle* c, unsigned* srv_tags, unsigned* out);
/* srv_tag is optional. */
RT_C_API bool RT_Consumer_get_next_tag(RTConsumerHandle* c, int tag_after, unsigned* srv_tag, int* out);

RT_C_API bool RT_Consumer_message_queue_size(RTConsumerHandle* c, size_t* out);
RT_C_API bool RT_Consumer_avg_msg_age_in_queue(RTConsumerHandle* c, double* out);
RT_C_API bool RT_Consumer_msg_count(RTConsumerHandle* c, uint64_t* out);
RT_C_API bool RT_Consumer_get_cb_warn_time_threshold(RTConsumerHandle* c, size_t* out);
RT_C_API bool RT_Consumer_set_cb_warn_time_threshold(RTConsumerHandle* c, size_t monitor_threshold_ms);
RT_C_API bool RT_Consumer_avg_cb_time(RTConsumerHandle* c, double* out);
RT_C_API bool RT_Consumer_cb_count(RTConsumerHandle* c, uint64_t* out);
RT_C_API bool RT_Consumer_get_bytes_read_count(RTConsumerHandle* c, uint64_t* out);
RT_C_API bool RT_Consumer_set_send_unchanged_fields(RTConsumerHandle* c, bool enable);
RT_C_API bool RT_Consumer_get_send_unchanged_fields(RTConsumerHandle* c, bool* out);
RT_C_API bool RT_Consumer_set_http_proxy(RTConsumerHandle* c, const char* proxy_host, bool* out);
RT_C_API bool RT_Consumer_set_http_proxy_with_password(RTConsumerHandle* c, const char* proxy_host,
                                                       const char* proxy_user, const char* proxy_password,
                                                       bool* out);
RT_C_API bool RT_Consumer_set_high_water_mark(RTConsumerHandle* c, unsigned high_water_mark);
RT_C_API bool RT_Consumer_get_high_water_mark(RTConsumerHandle* c, unsigned* high_water_mark_out);
RT_C_API bool RT_Consumer_clear_queue(RTConsumerHandle* c);

/* The level 2 market-depth feature on c.  success_out is optional;
 * is_active_out is required. */
RT_C_API bool Level2Feature_enable(RTConsumerHandle* c, bool* success_out);
RT_C_API bool Level2Feature_disable(RTConsumerHandle* c, bool* success_out);
RT_C_API bool Level2Feature_is_active(RTConsumerHandle* c, bool* is_active_out);
RT_C_API bool RT_Consumer_enable_Level2Feature(RTConsumerHandle* c, bool* success_out);
RT_C_API bool RT_Consumer_disable_Level2Feature(RTConsumerHandle* c, bool* success_out);
RT_C_API bool RT_Consumer_is_Level2Feature_enabled(RTConsumerHandle* c, bool* is_active_out);

RT_C_END

#endif
