// A Qt generic plugin that the end-to-end tests load into the real program (QT_QPA_GENERIC_PLUGINS)
// to see what it sees: at the very end of the application object's life, in a routine Qt runs while
// that object is destroyed, it writes QCoreApplication::arguments() to the file that
// XNB_ARGUMENTS_PROBE_FILE names, one argument per line.
#include <QCoreApplication>
#include <QFile>
#include <QGenericPlugin>

namespace {

void reportArguments()
{
    QFile file(qEnvironmentVariable("XNB_ARGUMENTS_PROBE_FILE"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QCoreApplication::arguments().join(QLatin1Char('\n')).toUtf8());
}

} // namespace

class ArgumentsProbe : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "argumentsprobe.json")

public:
    QObject *create(const QString &, const QString &) override
    {
        qAddPostRoutine(reportArguments);
        return new QObject; // deleted by the application object
    }
};

#include "argumentsprobe.moc"
