#include <QtTest>
class tst_StoreKeyFile : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(tst_StoreKeyFile)
#include "tst_storekeyfile.moc"
