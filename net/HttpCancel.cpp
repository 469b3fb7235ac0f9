#include "net/HttpCancel.h"

#include <boost/asio/post.hpp>

void HttpCancel::cancel()
{
    m_cancelled = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty handler is enough: the waiting loop checks the request after each one.
    if (m_io)
        boost::asio::post(*m_io, [] {});
}

HttpCancel::Attach::Attach(const HttpCancel* cancel, boost::asio::io_context& io)
    : m_cancel(const_cast<HttpCancel*>(cancel))
{
    if (!m_cancel)
        return;
    std::lock_guard<std::mutex> lock(m_cancel->m_mutex);
    m_cancel->m_io = &io;
}

HttpCancel::Attach::~Attach()
{
    if (!m_cancel)
        return;
    std::lock_guard<std::mutex> lock(m_cancel->m_mutex);
    m_cancel->m_io = nullptr;
}
