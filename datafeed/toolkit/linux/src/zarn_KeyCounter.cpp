/*
 * Stores a key and its counter in a heap-allocated Impl that each KeyCounter owns through a raw
 * pointer. Copying makes a new Impl, while moving hands over the pointer and leaves the source
 * with null. Code that uses impl must therefore accept null, which reads as an empty key and
 * counter.
 */
#include <zarn/KeyCounter.h>

#include <openssl/crypto.h>

#include <stdexcept>
#include <string>

namespace WOX {

class KeyCounter::Impl {
public:
    Impl() = default;
    explicit Impl(const Impl* other) : m_key(other->m_key), m_counter(other->m_counter) {}
    Impl(const char* key, const char* counter) : m_key(checked(key)), m_counter(checked(counter)) {}
    // Every replacement of a body ends here, so no freed memory keeps a key.
    ~Impl()
    {
        // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
        // freed. For an empty string, &m_key[0] is still valid and the length is 0.
        OPENSSL_cleanse(&m_key[0], m_key.size());
        OPENSSL_cleanse(&m_counter[0], m_counter.size());
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The pointer refers to the string's own buffer, so it is dead once the owning KeyCounter is
    // assigned to or destroyed.
    const char* get_key() const { return m_key.c_str(); }
    const char* get_counter() const { return m_counter.c_str(); }

    void print(std::ostream& os) const
    {
        os << "Key: ";
        os.write(m_key.data(), static_cast<std::streamsize>(m_key.size()));
        os << std::endl << "Counter: ";
        os.write(m_counter.data(), static_cast<std::streamsize>(m_counter.size()));
        os << std::endl;
    }

private:
    // The same exception and text on every standard library version, which
    // differ in what they throw for a string built from a null pointer.
    static const char* checked(const char* text)
    {
        if (text == nullptr) throw std::logic_error("basic_string::_M_construct null not valid");
        return text;
    }

    std::string m_key;
    std::string m_counter;
};

KeyCounter::KeyCounter() : impl(new Impl()) {}

KeyCounter::KeyCounter(const char* key, const char* counter) : impl(new Impl(key, counter)) {}

// Copying a moved-from object yields an empty Impl, not another null.
KeyCounter::KeyCounter(const KeyCounter& other) : impl(other.impl ? new Impl(other.impl) : new Impl()) {}

KeyCounter::KeyCounter(KeyCounter&& other) noexcept : impl(other.impl)
{
    other.impl = nullptr;
}

KeyCounter& KeyCounter::operator=(const KeyCounter& other)
{
    if (this != &other) {
        // The copy is made before the old body is deleted, so if new throws, this object keeps its
        // value.
        Impl* copy = other.impl ? new Impl(other.impl) : new Impl();
        delete impl;
        impl = copy;
    }
    return *this;
}

KeyCounter& KeyCounter::operator=(KeyCounter&& other) noexcept
{
    // Without this test, a self-move would delete the body and then leave impl null.
    if (this != &other) {
        delete impl;
        impl = other.impl;
        other.impl = nullptr;
    }
    return *this;
}

KeyCounter::~KeyCounter()
{
    delete impl;
}

const char* KeyCounter::get_key() const
{
    return impl ? impl->get_key() : "";
}

const char* KeyCounter::get_counter() const
{
    return impl ? impl->get_counter() : "";
}

std::ostream& operator<<(std::ostream& os, const KeyCounter& kc)
{
    if (kc.impl) {
        kc.impl->print(os);
    } else {
        // A temporary empty body prints both labels with no values, the same output as for a
        // default-constructed object.
        KeyCounter::Impl().print(os);
    }
    return os;
}

}  // namespace WOX
