#ifndef WOXRTC_PRIVATE_CONSUMER_HANDLE_C_H
#define WOXRTC_PRIVATE_CONSUMER_HANDLE_C_H

// What a consumer handle holds.  Internal to the library.

#include <private/closures_c.h>

#include <zarn/detail/RT_Consumer.h>

// ptr is owned unless the handle was made by RT_Consumer_get_default: the
// default consumer outlives every handle over it.  The closure records stay
// until the handle goes; the control record lives inside the handle, so its
// address is as stable as the handle's.
struct RTConsumerHandle {
    WOX::RT_Consumer* ptr = nullptr;
    bool owns_consumer = true;
    int next_map_id = 0;
    WOX::CApi::WrappedClosures wrapped_closures;
    WOX::CApi::TagToMapId tag_to_map_id;
    CtrlCbWrapperClosure m_ctrl_cb_closure;

    RTConsumerHandle() = default;
    // The consumer goes (or, the default one, lets go of this handle's
    // callbacks) before the records it may call into.
    ~RTConsumerHandle()
    {
        if (owns_consumer)
            delete ptr;
        else if (ptr)
            book().detach(*ptr, m_ctrl_cb_closure);
    }
    RTConsumerHandle(const RTConsumerHandle&) = delete;
    RTConsumerHandle& operator=(const RTConsumerHandle&) = delete;

    WOX::CApi::ClosureBook book()
    {
        return WOX::CApi::ClosureBook(next_map_id, wrapped_closures, tag_to_map_id);
    }
};

#endif
