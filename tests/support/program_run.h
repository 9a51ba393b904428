// A program of the project run to its end by a test, and files written for it.
#ifndef VANTREL_TESTS_PROGRAM_RUN_H
#define VANTREL_TESTS_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <string>

namespace vantrel::testing_support {

struct ProgramRun {
  int exitCode = -1;  // -1 when it crashed or had to be killed
  QString out;
  QString err;
};

// Runs a program with no standard input, bounded so that a fault cannot hang the suite.
inline ProgramRun RunProgram(const QString &program, const QStringList &arguments,
                             int limitMs = 60000) {
  QProcess process;
  process.start(program, arguments);
  process.closeWriteChannel();
  ProgramRun run;
  if (!process.waitForFinished(limitMs)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << program.toStdString()
                  << " did not finish: " << arguments.join(u' ').toStdString();
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

inline std::string Show(const ProgramRun &run) {
  return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out.toStdString() +
         "stderr:\n" + run.err.toStdString();
}

// Writes a file in dir and returns its path.
inline QString WriteFile(const QDir &dir, const char *name, const QByteArray &contents) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(contents);
  return path;
}

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_PROGRAM_RUN_H
