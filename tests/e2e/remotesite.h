#pragma once

// A remote web site on 127.0.0.1 for the end-to-end tests: it serves a page that tries to read the
// program's local things and to call its bridge, a frame of another origin (localhost) that tries
// the same, and Qt's web-channel script; the pages post what they found back to it. Its address
// /redir?to=<URL> redirects (302) to that URL (after <ms> with &hold=<ms>); /back.html goes back
// in the history; /opaque.html makes a sandboxed srcdoc child and a data: child that try to read
// the archive; /plain.html is a page that does nothing.
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebChannel>

class RemoteSite : public QObject
{
public:
    // `probes`: name -> URL of a local thing the pages try to read.
    explicit RemoteSite(const QHash<QString, QString> &probes)
        : m_probes(probes)
    {
        QWebChannel loadsTheChannelScript; // its library holds the script among its resources
        QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (script.open(QIODevice::ReadOnly))
            m_channelScript = script.readAll();
        if (m_server.listen(QHostAddress::LocalHost))
            connect(&m_server, &QTcpServer::newConnection, this, &RemoteSite::accept);
    }

    bool isReady() const { return m_server.isListening() && !m_channelScript.isEmpty(); }
    quint16 port() const { return m_server.serverPort(); }
    // What the pages reported: "<page> <name>" -> value.
    const QHash<QString, QString> &reports() const { return m_reports; }
    // The request lines it received, in order.
    const QStringList &requests() const { return m_requests; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void serve(QTcpSocket *socket)
    {
        QByteArray &request = m_pending[socket];
        request += socket->readAll();
        const int headerEnd = request.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const int lengthAt = request.toLower().indexOf("content-length:");
        const int length = lengthAt < 0 ? 0 : request.mid(lengthAt + 15, request.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toInt();
        if (request.size() < headerEnd + 4 + length)
            return;
        const QByteArray line = request.left(request.indexOf("\r\n"));
        const QByteArray body = request.mid(headerEnd + 4, length);
        m_pending.remove(socket);
        m_requests << QString::fromUtf8(line);

        QByteArray reply;
        QByteArray type = "text/html";
        if (line.startsWith("GET /redir?to=")) {
            // Sends the browser on to wherever "to" says, as any site may, and takes its time when
            // asked to.
            QByteArray query = line.mid(14, line.indexOf(' ', 14) - 14);
            int hold = 0;
            const int holdAt = query.indexOf("&hold=");
            if (holdAt >= 0) {
                hold = query.mid(holdAt + 6).toInt();
                query.truncate(holdAt);
            }
            const QByteArray target = QByteArray::fromPercentEncoding(query);
            QTimer::singleShot(hold, socket, [socket, target] {
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + target
                              + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
            return;
        }
        if (line.startsWith("POST /report")) {
            const int tab = body.indexOf('\t');
            m_reports.insert(QString::fromUtf8(body.left(tab)), QString::fromUtf8(body.mid(tab + 1)));
        } else if (line.startsWith("GET /qwebchannel.js")) {
            reply = m_channelScript;
            type = "application/javascript";
        } else if (line.startsWith("GET /remote.html")) {
            reply = page(QStringLiteral("remote"), true);
        } else if (line.startsWith("GET /frame.html")) {
            reply = page(QStringLiteral("frame"), false);
        } else if (line.startsWith("GET /back.html")) {
            reply = "<html><body>remote<script>setTimeout(function () { history.back(); }, 1000);</script></body></html>";
        } else if (line.startsWith("GET /plain.html")) {
            reply = "<html><body>remote</body></html>";
        } else if (line.startsWith("GET /opaque.html")) {
            reply = opaqueChildren();
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nAccess-Control-Allow-Origin: *\r\n"
                      "Connection: close\r\nContent-Length: " + QByteArray::number(reply.size()) + "\r\n\r\n" + reply);
        socket->disconnectFromHost();
    }

    QByteArray page(const QString &name, bool top) const
    {
        QStringList probes;
        for (auto it = m_probes.cbegin(); it != m_probes.cend(); ++it)
            probes << QStringLiteral("[\"%1\", \"%2\"]").arg(it.key(), it.value());
        const QString script = QStringLiteral(R"(
var page = "%1";
function report(name, value) {
    var x = new XMLHttpRequest();
    x.open("POST", "http://127.0.0.1:%2/report");
    x.send(page + " " + name + "\t" + value);
}
function read(pair) {
    return new Promise(function (resolve) {
        var x = new XMLHttpRequest();
        try { x.open("GET", pair[1]); } catch (e) { report(pair[0], "failed"); resolve(); return; }
        x.onload = function () { report(pair[0], "read " + x.status + " " + x.responseText.length); resolve(); };
        x.onerror = function () { report(pair[0], "failed"); resolve(); };
        x.send();
    });
}
function bridge() {
    return new Promise(function (resolve) {
        if (typeof qt === "undefined" || !qt.webChannelTransport) { report("bridge", "no transport"); resolve(); return; }
        var s = document.createElement("script");
        s.src = "/qwebchannel.js";
        s.onload = function () {
            new QWebChannel(qt.webChannelTransport, function (channel) {
                var shell = channel.objects.shellInterface;
                if (!shell) { report("bridge", "no object"); resolve(); return; }
                shell.invokeJSCall.connect(function (callback) { report("bridge answer", callback); });
                shell.applicationInfo("remote-1");
                shell.initializePlugin("remote-2", "Application", {});
                report("bridge", "called");
                resolve();
            });
        };
        s.onerror = function () { report("bridge", "no script"); resolve(); };
        document.head.appendChild(s);
    });
}
var probes = [%3];
probes.reduce(function (done, pair) { return done.then(function () { return read(pair); }); }, Promise.resolve())
    .then(function () { return %4 ? bridge() : null; })
    .then(function () { setTimeout(function () { report("done", "yes"); }, %4 ? 3000 : 0); });
)")
                .arg(name)
                .arg(port())
                .arg(probes.join(QStringLiteral(", ")))
                .arg(top ? QStringLiteral("true") : QStringLiteral("false"));
        const QString frame = top ? QStringLiteral("<iframe src=\"http://localhost:%1/frame.html\"></iframe>").arg(port())
                                  : QString();
        return QStringLiteral("<html><head><title>remote</title></head><body>%1<script>%2</script></body></html>")
                .arg(frame, script)
                .toUtf8();
    }

    // A remote page whose opaque children (sandboxed srcdoc, data:) try to read the archive's text
    // and image and tell the site what they got.
    QByteArray opaqueChildren() const
    {
        const QString code = QStringLiteral(R"(
function report(name, value) {
    var r = new XMLHttpRequest();
    r.open("POST", "http://127.0.0.1:%1/report");
    r.send(CHILD + " " + name + "\t" + value);
}
var x = new XMLHttpRequest();
x.open("GET", "zivzip:/webapp/files/a%20b.txt");
x.onload = function () { report("archive", "read " + x.status + " " + x.responseText.length); };
x.onerror = function () { report("archive", "failed"); };
x.send();
var i = new Image();
i.onload = function () { report("image", "read " + i.naturalWidth + "x" + i.naturalHeight); };
i.onerror = function () { report("image", "failed"); };
i.src = "zivzip:/webapp/images/a%20b.png";
)").arg(port());
        const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{code}).toJson(QJsonDocument::Compact));
        const QString page = QStringLiteral(R"(<html><body><script>
var code = %1[0];
function child(name) { return "<script>var CHILD = '" + name + "';" + code + "<\/script>"; }
var s = document.createElement("iframe");
s.setAttribute("sandbox", "allow-scripts");
s.srcdoc = child("srcdoc");
document.body.appendChild(s);
var d = document.createElement("iframe");
d.src = "data:text/html," + encodeURIComponent(child("data"));
document.body.appendChild(d);
</script></body></html>)").arg(quoted);
        return page.toUtf8();
    }

    QTcpServer m_server;
    QByteArray m_channelScript;
    QHash<QString, QString> m_probes;
    QHash<QString, QString> m_reports;
    QStringList m_requests;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
