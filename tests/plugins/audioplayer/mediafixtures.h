#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtMath>

// Sound files made by the tests themselves, and the sinks they play through.
namespace MediaFixtures {

// Called from a test's initMain(), before any player exists. The suite's fakesink would end every
// medium at once; fakeaudiosink keeps to the clock, so pausing and resuming can be seen. Every new
// player also looks for a video sink, and on a machine without one the search through GStreamer's
// display sinks takes seconds: these media have no picture.
inline void playThroughClockedSilentSinks()
{
    qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakeaudiosink");
    qputenv("QT_GSTREAMER_WINDOW_VIDEOSINK", "fakesink");
    qputenv("QT_GSTREAMER_WIDGET_VIDEOSINK", "fakesink");
}

// A mono 16-bit PCM WAV file holding a 440 Hz tone of `milliseconds`.
inline bool writeWav(const QString &path, int milliseconds)
{
    constexpr int sampleRate = 8000;
    const quint32 samples = quint32(qint64(sampleRate) * milliseconds / 1000);
    const quint32 dataBytes = samples * 2;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate) << quint32(sampleRate * 2)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (quint32 i = 0; i < samples; ++i)
        out << qint16(8000 * qSin(2 * M_PI * 440 * i / sampleRate));
    return out.status() == QDataStream::Ok && file.flush();
}

// The WAV file at `wav` encoded as Ogg Vorbis at `path`, through GStreamer's command-line tool
// (gstreamer1.0-tools). Returns the tool's complaint, or an empty text when the file was made.
inline QString encodeOggVorbis(const QString &wav, const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (tool.isEmpty())
        return QStringLiteral("gst-launch-1.0 not found: install gstreamer1.0-tools");
    QProcess process;
    process.start(tool, {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + wav,
                         QStringLiteral("!"), QStringLiteral("wavparse"), QStringLiteral("!"),
                         QStringLiteral("audioconvert"), QStringLiteral("!"), QStringLiteral("vorbisenc"),
                         QStringLiteral("!"), QStringLiteral("oggmux"), QStringLiteral("!"),
                         QStringLiteral("filesink"), QStringLiteral("location=") + path});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("gst-launch-1.0 failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    if (QFile(path).size() <= 0)
        return QStringLiteral("gst-launch-1.0 wrote nothing");
    return {};
}

} // namespace MediaFixtures
