// The window as stored: captions, geometry, the initial line, tab order and
// what the two buttons do.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/Unit1.h"

namespace {

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    TAppSettings settings;
    // Nothing listens on port 1 of the loopback address: every press fails
    // at once with the refused connection.
    settings.LoginHost = u"127.0.0.1:1";
    Form = std::make_unique<TForm1>(settings);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
  std::unique_ptr<TForm1> Form;
};

TEST_F(WindowTest, ShowsTheStoredDescription) {
  EXPECT_EQ(Form->windowTitle(), QStringLiteral("Form1"));
  EXPECT_EQ(Form->size(), QSize(1052, 738));
  EXPECT_EQ(Form->Memo1->geometry(), QRect(24, 224, 473, 489));
  EXPECT_EQ(Form->Button1->geometry(), QRect(560, 240, 75, 25));
  EXPECT_EQ(Form->Button2->geometry(), QRect(560, 296, 75, 25));
  EXPECT_EQ(Form->Button1->text(), QString::fromUtf8("测试-01"));
  EXPECT_EQ(Form->Button2->text(), QString::fromUtf8("测试-02"));
  EXPECT_EQ(Form->MemoLines(), QStringList{QStringLiteral("Memo1")});
  EXPECT_EQ(Form->font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(Form->font().pointSize(), 8);
}

TEST_F(WindowTest, TabOrderIsMemoThenButtons) {
  // The memo's own inner widgets sit in the chain too: follow it from the memo
  // and keep only the three controls.
  const QList<QWidget*> controls{Form->Memo1, Form->Button1, Form->Button2};
  QList<QWidget*> order;
  for (QWidget* w = Form->Memo1->nextInFocusChain(); w && w != Form->Memo1; w = w->nextInFocusChain()) {
    if (controls.contains(w)) order.append(w);
  }
  EXPECT_EQ(order, (QList<QWidget*>{Form->Button1, Form->Button2}));
}

TEST_F(WindowTest, SecondButtonChangesNothing) {
  const QString before = Form->Memo1->toPlainText();
  for (int i = 0; i < 3; ++i) QTest::mouseClick(Form->Button2, Qt::LeftButton);
  EXPECT_EQ(Form->Memo1->toPlainText(), before);
}

TEST_F(WindowTest, FirstButtonAppendsOneLinePerPressBelowTheInitialLine) {
  QTest::mouseClick(Form->Button1, Qt::LeftButton);
  QTest::mouseClick(Form->Button1, Qt::LeftButton);
  const QStringList lines = Form->MemoLines();
  EXPECT_EQ(lines[0], QStringLiteral("Memo1"));
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[1], QStringLiteral("Socket Error # 10061"));
  EXPECT_EQ(lines[2], QStringLiteral("Connection refused."));
  EXPECT_EQ(lines[3], lines[1]);
  EXPECT_EQ(lines[4], lines[2]);
  EXPECT_TRUE(Form->Button1->isEnabled());
}

} // namespace
