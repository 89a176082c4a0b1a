#pragma once
// What the modem provider's tests share: the simulator's command log as
// lines and decoded PDUs, and a bounded wait for a condition.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scripted_modem.h"

namespace vantorel::test_support {

// One command the simulator received, with the PDU of an "AT+CMGW" as
// sent and decoded (both empty otherwise).
struct SimulatorCommand {
  std::string line;
  QJsonObject decoded;
  std::string pdu;
};

inline std::vector<SimulatorCommand> SimulatorCommands(ScriptedModem& modem) {
  const std::string answer = modem.Control(R"({"op": "commands"})");
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer));
  std::vector<SimulatorCommand> commands;
  const QJsonArray entries = document.object().value("commands").toArray();
  for (int at = 0; at < entries.size(); ++at) {
    const QJsonObject object = entries.at(at).toObject();
    commands.push_back({object.value("line").toString().toStdString(), object.value("decoded").toObject(),
                        object.value("pdu").toString().toStdString()});
  }
  return commands;
}

inline std::vector<std::string> SimulatorLines(ScriptedModem& modem) {
  std::vector<std::string> lines;
  for (const SimulatorCommand& command : SimulatorCommands(modem)) lines.push_back(command.line);
  return lines;
}

// The commands that stored a PDU in the modem ("AT+CMGW"), each with its
// PDU decoded.
inline std::vector<SimulatorCommand> WrittenPdus(ScriptedModem& modem) {
  std::vector<SimulatorCommand> written;
  for (SimulatorCommand& command : SimulatorCommands(modem)) {
    if (command.line.rfind("AT+CMGW=", 0) == 0) written.push_back(std::move(command));
  }
  return written;
}

// The default alphabet's septets as the simulator prints them, read as
// text: right for letters, digits and "+/=: ", which ASCII codes the same.
inline std::string SeptetText(const QString& hex) {
  const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Lines that begin with `prefix`.
inline std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// Polls `condition` until it holds or `limit` has passed; busy machines
// get the whole limit.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vantorel::test_support
