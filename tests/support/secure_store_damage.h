#pragma once
// Damages a closed Linux secure store the way a failing disk would: one
// flipped byte inside a stored blob, found with plain SQL.

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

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

}  // namespace lumex::test
