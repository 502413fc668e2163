/*
 * Checks CKesmoApp::parse_arguments case by case from a table. Each case gives the arguments,
 * whether they are accepted, and the expected log file, no-log, version and help results. A
 * refused case only has to leave a non-empty error message. An accepted case must set each checked
 * option exactly as listed.
 */
#include <QtTest>

#include "ui/app/kesmo_app.h"

using brenvik::ui::CKesmoApp;
using brenvik::ui::LaunchOptions;

class LaunchOptionsTest : public QObject {
  Q_OBJECT
 private slots:
  void the_window_takes_its_options_and_refuses_the_rest() {
    struct Case {
      std::vector<std::string> arguments;
      bool accepted;
      const char* log_file;  // nullptr: none chosen
      bool no_log;
      bool version;
      bool help;
    };
    // "--log" together with "--no-log" is refused in either order. So is "--log" with no path
    // after it, and so is an unknown option such as "--verbose". The data-dir and tftp-ini options
    // are accepted but only the log file is checked.
    const Case cases[] = {
        {{}, true, nullptr, false, false, false},
        {{"--log", "/tmp/b.log"}, true, "/tmp/b.log", false, false, false},
        {{"--no-log"}, true, nullptr, true, false, false},
        {{"--log", "/tmp/b.log", "--no-log"}, false, nullptr, false, false, false},
        {{"--no-log", "--log", "/tmp/b.log"}, false, nullptr, false, false, false},
        {{"--log"}, false, nullptr, false, false, false},
        {{"--version"}, true, nullptr, false, true, false},
        {{"--help"}, true, nullptr, false, false, true},
        {{"--data-dir", "/d", "--tftp-ini", "/t.ini", "--log", "/l"}, true, "/l", false, false, false},
        {{"--verbose"}, false, nullptr, false, false, false},
    };
    for (const Case& c : cases) {
      LaunchOptions options;
      std::string error;
      const bool accepted = CKesmoApp::parse_arguments(c.arguments, options, error);
      // The failing case is named by its first argument only, so cases that share a first argument
      // print the same name.
      const QByteArray name = QByteArray::fromStdString(c.arguments.empty() ? "(none)" : c.arguments.front());
      QVERIFY2(accepted == c.accepted, name + " " + QByteArray::fromStdString(error));
      if (!accepted) {
        QVERIFY2(!error.empty(), name);
        continue;
      }
      QCOMPARE(options.log.file.has_value(), c.log_file != nullptr);
      if (c.log_file) QCOMPARE(options.log.file->string(), std::string(c.log_file));
      QCOMPARE(options.log.disabled, c.no_log);
      QCOMPARE(options.version, c.version);
      QCOMPARE(options.help, c.help);
    }
  }
};

QTEST_GUILESS_MAIN(LaunchOptionsTest)
#include "launch_options_test.moc"
