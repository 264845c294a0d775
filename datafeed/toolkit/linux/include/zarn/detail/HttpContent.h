#ifndef ZARN_DETAIL_HTTPCONTENT_H
#define ZARN_DETAIL_HTTPCONTENT_H

#include <zarn/DynBuffer.h>
#include <zarn/detail/export.h>

#include <cstddef>

// The body of an HTTP request or response, shared by both message classes.
// The buffer starts with room for 512 bytes and grows by doubling; it is
// owned by the message, copied with it, and used by one thread at a time.
namespace WOX {

class ZARN_API HttpContent {
public:
    HttpContent() : m_content(512) {}

    const void* content() const { return m_content.data(); }
    size_t content_size() const { return m_content.size(); }
    void set_content(const void* buf, size_t len) { m_content.assign(buf, len); }
    void append_content(const void* buf, size_t len) { m_content.append(buf, len); }
    // Room for n bytes just after the body, to be written and then added with
    // commit_content.
    void* reserve_content(size_t n) { return m_content.reserve_write(n); }
    // Adds n bytes already written just after the body (reserve_content).
    void commit_content(size_t n) { m_content.commit_write(n); }
    // Exchanges the body buffer whole, without copying bytes.
    void swap_content(DynBuffer& content) { m_content.swap(content); }

    DynBuffer m_content;
};

}  // namespace WOX

#endif
