/* Calculator rules: keys, totals, percent, memory and the pointer over the
 * keypad. Called by calculator.c and by the tests on the program's only
 * thread. Results are shown with "%g"; division by zero and roots of
 * negative numbers show the C library's texts for infinity and NaN. */
#include "apps/calculator/calculator_logic.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The display never grows past 12 characters by typing ("00" at 11 makes 13). */
#define CALC_TYPING_LIMIT 11

/* The final column of -1 ends Find_Button's scan, so it must stay last. Labels double as commands:
   Calc_Key compares their exact text, so both "+" keys act alike. */
const struct calc_button buttons[] = {
  {0, 0, "HMS"}, {1, 0, "M+"}, {2, 0, "M-"}, {3, 0, "MR"}, {4, 0, "MC"}, {5, 0, "GT"},
  {0, 1, "AC"},  {1, 1, "7"},  {2, 1, "8"},  {3, 1, "9"},  {4, 1, "%"},  {5, 1, "SQ"},
  {0, 2, "+-"},  {1, 2, "4"},  {2, 2, "5"},  {3, 2, "6"},  {4, 2, "*"},  {5, 2, "/"},
  {0, 3, ">"},   {1, 3, "1"},  {2, 3, "2"},  {3, 3, "3"},  {4, 3, "+"},  {5, 3, "-"},
  {0, 4, "C"},   {1, 4, "0"},  {2, 4, "00"}, {3, 4, "."},  {4, 4, "+"},  {5, 4, "="},
  {-1, -1, ""},
};

/* This text is also the operand: calculations parse it back, so digits lost in formatting are lost
   to them. 1 / 3 = shows 0.333333, and * 3 = then gives 0.999999, while the chain 1 / 3 * 3 =
   keeps the full quotient in valHolder1 and gives 1. */
char display[20] = "0";
double valHolder1 = 0;
double valHolder2 = 0;
double tmpValue = 0;
double memory = 0;
int memorySet = 0;
int calcFunc = 0;
int inputStatus = 0;
int hasDecimal = 0;
unsigned char cursorX = 0;
unsigned char cursorY = 0;

void calculator_init(void)
{
  snprintf(display, sizeof display, "0");
  valHolder1 = valHolder2 = tmpValue = memory = 0;
  memorySet = calcFunc = inputStatus = hasDecimal = 0;
  cursorX = cursorY = 0;
}

static double display_value(void)
{
  /* An empty display, as left by an operator key, reads as 0. */
  return strtod(display, NULL);
}

static void display_show(double value)
{
  /* "%g" keeps six significant digits, so 1234567 becomes "1.23457e+06". */
  snprintf(display, sizeof display, "%g", value);
}

/* Appends text to the display, truncating at the buffer's end. */
static void display_append(const char *text)
{
  size_t len = strlen(display);
  snprintf(display + len, sizeof display - len, "%s", text);
}

const char *Find_Button(int x, int y)
{
  const struct calc_button *b;

  for (b = buttons; b->x != -1; b++)
    if (b->x == x && b->y == y)
      return b->label;
  return "";
}

/* Leaves calcFunc set; Calc_Key then stores the next operation or clears it. With nothing pending,
   the display's value simply becomes the accumulator. */
void CalculateTotals(void)
{
  valHolder2 = display_value();
  switch (calcFunc) {
  case 1: valHolder1 += valHolder2; break;
  case 2: valHolder1 -= valHolder2; break;
  case 3: valHolder1 *= valHolder2; break;
  case 4: valHolder1 /= valHolder2; break;
  default: valHolder1 = valHolder2; break;
  }
  display_show(valHolder1);
  inputStatus = 0;
}

/* The display is a percentage of the accumulator. With 200 stored and 10 shown, add gives 220,
   subtract 180, multiply 20 and divide 2000. */
void CalculatePercent(void)
{
  valHolder2 = display_value();
  switch (calcFunc) {
  case 1: valHolder1 = valHolder1 + valHolder1 / 100 * valHolder2; break;
  case 2: valHolder1 = valHolder1 + valHolder1 / -100 * valHolder2; break;
  case 3: valHolder1 = valHolder1 / 100 * valHolder2; break;
  case 4: valHolder1 = valHolder1 / valHolder2 * 100; break;
  default: valHolder1 = valHolder2 * 100; break;
  }
  display_show(valHolder1);
  inputStatus = 0;
}

static int operation_of(const char *label)
{
  /* The order must match the calcFunc cases in both calculation functions, since index + 1 is the
     code. */
  static const char *const ops[] = {"+", "-", "*", "/"};
  int i;

  for (i = 0; i < 4; i++)
    if (strcmp(label, ops[i]) == 0)
      return i + 1;
  return 0;
}

void Calc_Key(const char *label)
{
  int op;

  if (strcmp(label, "AC") == 0) {
    snprintf(display, sizeof display, "0");
    valHolder1 = valHolder2 = 0;
    calcFunc = 0;
    inputStatus = hasDecimal = 0;
  }
  /* Unlike AC, this keeps the accumulator and pending operation, so only the operand is retyped: 5
     + 3 C 4 = gives 9. */
  if (strcmp(label, "C") == 0) {
    snprintf(display, sizeof display, "0");
    inputStatus = hasDecimal = 0;
  }
  if (strcmp(label, "SQ") == 0) {
    tmpValue = sqrt(display_value());
    display_show(tmpValue);
    hasDecimal = 0;
  }
  if (strcmp(label, "MC") == 0) {
    memory = 0;
    memorySet = 0;
  }
  if (strcmp(label, "M+") == 0) {
    memory += display_value();
    memorySet = 1;
  }
  if (strcmp(label, "M-") == 0) {
    memory -= display_value();
    memorySet = 1;
  }
  if (strcmp(label, "MR") == 0)
    display_show(memory);
  if (strcmp(label, "+-") == 0) {
    tmpValue = -display_value();
    display_show(tmpValue);
  }
  op = operation_of(label);
  if (op) {
    /* A second operator first completes the pending one: 2 + 3 * shows 5 and leaves multiply
       pending. The first operator only stores its operand and empties the display, so the next
       digits start a new number even while inputStatus still says append. */
    if (calcFunc) {
      CalculateTotals();
    } else {
      valHolder1 = display_value();
      display[0] = '\0';
    }
    calcFunc = op;
    hasDecimal = 0;
  }
  if (strcmp(label, "%") == 0) {
    if (calcFunc)
      CalculatePercent();
    calcFunc = 0;
    hasDecimal = 0;
  }
  if (strcmp(label, "=") == 0) {
    CalculateTotals();
    calcFunc = 0;
    hasDecimal = 0;
  }

  /* Placed after the command keys, so a full display blocks only digits and the point. */
  if (strlen(display) > CALC_TYPING_LIMIT)
    return;

  if (isdigit((unsigned char)label[0])) {
    if (strcmp(label, "0") == 0) {
      if (inputStatus)
        display_append(label);
    } else if (inputStatus) {
      display_append(label);
    } else {
      snprintf(display, sizeof display, "%s", label);
      inputStatus = -1;
    }
  }
  if (strcmp(label, ".") == 0 && !hasDecimal) {
    if (strcmp(display, "0") == 0 || display[0] == '\0')
      snprintf(display, sizeof display, "0.");
    else
      display_append(".");
    hasDecimal = -1;
    /* Makes the next digit follow the point: "0." then 5 gives "0.5". */
    inputStatus = -1;
  }
}

int Key_Down(int key)
{
  switch (key) {
  case CALC_KEY_SELECT:
    return 1;
  case CALC_KEY_UP:
    /* Adding CALC_ROWS - 1 steps back without going negative: row 0 becomes 4 % 5 = 4. */
    cursorY = (unsigned char)((cursorY + CALC_ROWS - 1) % CALC_ROWS);
    break;
  case CALC_KEY_DOWN:
    cursorY = (unsigned char)((cursorY + 1) % CALC_ROWS);
    break;
  case CALC_KEY_RIGHT:
    cursorX = (unsigned char)((cursorX + 1) % CALC_COLUMNS);
    break;
  case CALC_KEY_LEFT:
    cursorX = (unsigned char)((cursorX + CALC_COLUMNS - 1) % CALC_COLUMNS);
    break;
  case CALC_KEY_A:
    Calc_Key(Find_Button(cursorX, cursorY));
    break;
  default:
    break;
  }
  return 0;
}
