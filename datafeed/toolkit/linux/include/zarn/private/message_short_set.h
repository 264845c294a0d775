#ifndef ZARN_PRIVATE_MESSAGE_SHORT_SET_H
#define ZARN_PRIVATE_MESSAGE_SHORT_SET_H

#include <zarn/detail/rt_errno.h>

// RT_Message::set for a filter that writes one short field into every
// message it passes (a level 2 book's position): the same message results,
// but the two usual cases skip set's look-up.  A field the body's FID
// filter says is absent is appended (into the room a received message keeps
// for one more field, else grown as append grows it); a field that is the
// body's last and the one set would find is overwritten in its slot when
// the value fits there.  Anything else goes to RT_Message::set.
//
// Same thread rules as the message; value is not inside the message.
namespace WOX {

class RT_Message;

rt_errno set_short_field(RT_Message& msg, int fid, const char* value, int val_size);

}  // namespace WOX

#endif
