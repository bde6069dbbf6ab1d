#include "Quandrel.h"

#include "frame/ArmFrame.h"

#include <cmath>
#include <iostream>

namespace {

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* quandrel_spec[] = {
    "implementation_id", "Quandrel",
    "type_name",         "Quandrel",
    "description",       "Quandrel",
    "version",           "1.0.0",
    "vendor",            "Ormund",
    "category",          "Category",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    "conf.default.device", " ",
    "conf.default.debugMode", "0",
    "conf.__widget__.device", "text",
    ""};
// clang-format on

// Axes resting closer to the centre than this read as 0 at activation.
const double kActivationDeadBand = 0.2;

// Weight of button i in the mask: 2^i, with buttons 2 and 3 exchanged on
// purpose (the controller's selection table is laid out for that order).
// No weight fits a signed 64-bit value from button 63 on; such a button
// weighs 0 (it shows in the mask no more than any button from 32 on).
long long buttonWeight(int i) {
  if (i == 2) return 8;
  if (i == 3) return 4;
  if (i < 0 || i >= 63) return 0;
  return 1LL << i;
}

}  // namespace

Quandrel::Quandrel(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_debugMode(0),
      // The data types' time stamps have no constructor: value-initialising
      // the data members is what keeps them zero.
      m_analog(),
      m_analogOut(armframe::kAnalogPort, m_analog),
      m_button(),
      m_buttonOut(armframe::kButtonPort, m_button),
      m_controllerType(),
      m_controllerTypeOut(armframe::kControllerTypePort, m_controllerType),
      m_joystick(0),
      m_buttonWeight(0) {
  m_button.data = 0;
}

Quandrel::~Quandrel() {
  if (m_joystick) {
    delete m_joystick;
    m_joystick = 0;
  }
}

RTC::ReturnCode_t Quandrel::onInitialize() {
  addOutPort(armframe::kControllerTypePort, m_controllerTypeOut);
  addOutPort(armframe::kButtonPort, m_buttonOut);
  addOutPort(armframe::kAnalogPort, m_analogOut);

  bindParameter("device", m_device, "");
  bindParameter("debugMode", m_debugMode, "0");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Quandrel::onActivated(RTC::UniqueId ec_id) {
  // Intended: every activation echoes the debug level, tracing on or off,
  // so even a quiet source prints "0" here.
  std::cout << m_debugMode << std::endl;
  if (m_debugMode) {
    std::cout << "Running Quandrel::onActivated(" << ec_id << ")." << std::endl;
  }

  if (!m_joystick) {
    m_joystick = new cnoid::Joystick(m_device.c_str());
  }
  if (!m_joystick->isReady()) {
    std::cerr << "Joystick device(" << m_device << ") is not opened." << std::endl;
    return RTC::RTC_ERROR;
  }

  const int numAxes = m_joystick->numAxes();
  m_analog.data.length(numAxes);
  if (m_debugMode) {
    std::cout << "Axes number: " << numAxes << std::endl;
  }
  for (int i = 0; i < numAxes; ++i) {
    const double v = m_joystick->getPosition(i);
    m_analog.data[i] = std::fabs(v) < kActivationDeadBand ? 0.0 : v;
    if (m_debugMode) {
      std::cout << "i: " << i << "\t"
                << "m_analog.data[" << i << "]: " << m_analog.data[i];
    }
  }
  if (m_debugMode) {
    std::cout << std::endl;
  }

  const int numButtons = m_joystick->numButtons();
  if (m_debugMode) {
    std::cout << "Buttons number: " << numButtons << std::endl;
  }
  for (int i = 0; i < numButtons; ++i) {
    m_button.data = m_joystick->getButtonState(i) ? 1 : 0;
  }
  if (m_debugMode) {
    std::cout << "m_button.data: " << m_button.data << std::endl;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Quandrel::onDeactivated(RTC::UniqueId ec_id) {
  if (m_debugMode) {
    std::cout << "Running Quandrel::onDeactivated(" << ec_id << ")." << std::endl;
  }
  if (m_joystick) {
    delete m_joystick;
    m_joystick = 0;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Quandrel::onExecute(RTC::UniqueId ec_id) {
  if (m_debugMode) {
    std::cout << "Running Quandrel::onExecute(" << ec_id << ")." << std::endl;
  }
  m_button.data = 0;
  m_joystick->readCurrentState();

  const int numAxes = m_joystick->numAxes();
  if (m_debugMode) {
    std::cout << "Axes number: " << numAxes << std::endl;
  }
  // The sequence keeps the length set at activation; axes beyond it are not read.
  const int sized = static_cast<int>(m_analog.data.length());
  for (int i = 0; i < numAxes && i < sized; ++i) {
    m_analog.data[i] = m_joystick->getPosition(i);
    if (m_debugMode) {
      std::cout << "m_analog.data[" << i << "]: " << m_analog.data[i] << "\t";
    }
  }
  if (m_debugMode) {
    std::cout << std::endl;
  }

  const int numButtons = m_joystick->numButtons();
  if (m_debugMode) {
    std::cout << "Buttons number: " << numButtons << std::endl;
  }
  for (int i = 0; i < numButtons; ++i) {
    m_buttonWeight = buttonWeight(i);
    const unsigned long long pressed = m_joystick->getButtonState(i) ? 1 : 0;
    // The sum keeps its low 32 bits, as the published unsigned long does:
    // buttons from 32 on add nothing to the mask, by design.
    m_button.data =
        static_cast<CORBA::ULong>((static_cast<unsigned long long>(m_button.data) +
                                   pressed * static_cast<unsigned long long>(m_buttonWeight)) &
                                  0xFFFFFFFFull);
    if (m_debugMode) {
      std::cout << "pow: " << m_buttonWeight << "\t"
                << "m_button.data: " << m_button.data << "\t";
    }
  }
  if (m_debugMode) {
    std::cout << std::endl;
  }

  m_analogOut.write();
  m_buttonOut.write();
  return RTC::RTC_OK;
}

extern "C" {

void QuandrelInit(RTC::Manager* manager) {
  coil::Properties profile(quandrel_spec);
  manager->registerFactory(profile, RTC::Create<Quandrel>, RTC::Delete<Quandrel>);
}
}
