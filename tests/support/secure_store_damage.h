#pragma once
// Damages a closed Linux secure store the way a failing disk would: one
// flipped byte inside a stored blob, found with plain SQL.

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include "platform/master_key.h"
#include "platform/store_cipher.h"

namespace lumex::test {

// The values `statement` answers, read with plain SQL.
inline QList<QByteArray> storedBlobs(const QString& databasePath, const QString& statement) {
  QList<QByteArray> blobs;
  const QString connection = QStringLiteral("lumex_test_inspect");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(databasePath);
    EXPECT_TRUE(db.open());
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(statement));
    while (query.next()) blobs.append(query.value(0).toByteArray());
  }
  QSqlDatabase::removeDatabase(connection);
  return blobs;
}

// Flips one byte in the middle of each blob `statement` answers, where it
// lies in the file.
inline void flipByteOfStoredBlobs(const QString& databasePath, const QString& statement) {
  const QList<QByteArray> blobs = storedBlobs(databasePath, statement);
  ASSERT_FALSE(blobs.isEmpty());
  QFile file(databasePath);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QByteArray bytes = file.readAll();
  for (const QByteArray& blob : blobs) {
    const qsizetype at = bytes.indexOf(blob);
    ASSERT_GE(at, 0);
    const qsizetype middle = at + blob.size() / 2;
    ASSERT_TRUE(file.seek(middle));
    file.write(QByteArray(1, static_cast<char>(bytes[middle] ^ 0x01)));
  }
}

// " FROM entries WHERE hash = x'...'": the row of the entry `name` in a store
// whose key file is at `keyPath`.
inline QString entryRowWhere(const QString& keyPath, const QString& name) {
  const StoreCipher cipher(readMasterKeyFile(keyPath).value());
  return QStringLiteral(" FROM entries WHERE hash = x'%1'")
      .arg(QString::fromLatin1(cipher.lookupHash(name.toUtf8()).toHex()));
}

// The hash, sealed name and sealed value of the rows `from` (" FROM ...") answers.
inline QList<QByteArray> storedRows(const QString& databasePath, const QString& from) {
  QList<QByteArray> rows;
  for (const char* column : {"hash", "name", "value"})
    rows << storedBlobs(databasePath, QStringLiteral("SELECT ") + QLatin1String(column) + from);
  return rows;
}

}  // namespace lumex::test
