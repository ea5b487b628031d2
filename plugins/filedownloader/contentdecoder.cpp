#include "filedownloader/contentdecoder.h"

#include <zlib.h>

namespace FileDownloader::Session {

namespace {

constexpr int outputBytes = 256 * 1024;
// zlib's windowBits: 15 with 32 added reads a zlib or a gzip header, whichever is there; -15 reads
// deflate data without any header.
constexpr int zlibOrGzip = 15 + 32;
constexpr int bareDeflate = -15;

} // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::forEncoding(const QByteArray &contentEncoding)
{
    const QByteArray name = contentEncoding.trimmed().toLower();
    if (name == "gzip" || name == "x-gzip")
        return std::unique_ptr<ContentDecoder>(new ContentDecoder(false));
    if (name == "deflate")
        return std::unique_ptr<ContentDecoder>(new ContentDecoder(true));
    return {};
}

ContentDecoder::ContentDecoder(bool rawFallback)
    : m_stream(std::make_unique<z_stream>())
    , m_out(outputBytes, Qt::Uninitialized)
    , m_rawFallback(rawFallback)
{
}

ContentDecoder::~ContentDecoder()
{
    if (m_begun)
        inflateEnd(m_stream.get());
}

bool ContentDecoder::begin(int windowBits)
{
    if (m_begun)
        inflateEnd(m_stream.get());
    *m_stream = z_stream{};
    m_begun = inflateInit2(m_stream.get(), windowBits) == Z_OK;
    return m_begun;
}

ContentDecoder::Result ContentDecoder::decode(const QByteArray &input, const Sink &sink)
{
    if (input.isEmpty())
        return Result::Done;
    if (!m_begun && !begin(zlibOrGzip))
        return Result::Damaged;
    z_stream &stream = *m_stream;
    const bool first = !m_any;
    m_any = true;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    for (;;) {
        if (m_ended) {
            // gzip allows several members one after the other; each must be whole.
            if (inflateReset(&stream) != Z_OK)
                return Result::Damaged;
            m_ended = false;
        }
        stream.next_out = reinterpret_cast<Bytef *>(m_out.data());
        stream.avail_out = uInt(m_out.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const qint64 produced = m_out.size() - qint64(stream.avail_out);
        if (result == Z_DATA_ERROR && first && m_rawFallback && stream.total_out == 0) {
            m_rawFallback = false;
            if (!begin(bareDeflate))
                return Result::Damaged;
            m_any = false;
            return decode(input, sink);
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return Result::Damaged;
        if (produced > 0 && !sink(m_out.constData(), produced))
            return Result::Refused;
        if (result == Z_STREAM_END) {
            m_ended = true;
            if (stream.avail_in == 0)
                return Result::Done;
            continue;
        }
        // More output may wait inside zlib while the last output buffer came back full.
        if (stream.avail_in == 0 && stream.avail_out != 0)
            return Result::Done;
        if (result == Z_BUF_ERROR && produced == 0)
            return Result::Damaged;
    }
}

bool ContentDecoder::isComplete() const
{
    // An empty body is an empty file, whatever its header says.
    return m_ended || !m_any;
}

} // namespace FileDownloader::Session
