#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

typedef struct z_stream_s z_stream;

namespace FileDownloader::Session {

// Undoes a body's Content-Encoding of gzip or deflate while the body streams in, as a browser saves
// it: each piece is inflated in bounded steps and handed on at once, so memory stays flat whatever
// the body's size or how far it expands.
class ContentDecoder
{
public:
    // Takes one decoded piece; false when it cannot be stored (the decoding then stops).
    using Sink = std::function<bool(const char *data, qint64 length)>;

    enum class Result {
        Done,    // all of the input is decoded and stored
        Damaged, // the input is no valid stream of its encoding
        Refused, // the sink refused a piece
    };

    // A decoder for a body with the header value `contentEncoding`; none (null) where the body is
    // stored as sent: no encoding, "identity", or one this program cannot undo.
    static std::unique_ptr<ContentDecoder> forEncoding(const QByteArray &contentEncoding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    Result decode(const QByteArray &input, const Sink &sink);
    // Whether the stream has ended where its format says it ends: a body cut short has not.
    bool isComplete() const;

private:
    explicit ContentDecoder(bool rawFallback);
    bool begin(int windowBits);

    std::unique_ptr<z_stream> m_stream;
    QByteArray m_out;
    // "deflate" means the zlib format, but some servers send the bare deflate data: tried when the
    // first bytes are no zlib header.
    bool m_rawFallback;
    bool m_begun = false;
    bool m_ended = false;
    bool m_any = false;
};

} // namespace FileDownloader::Session
