import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import reactRefresh from "eslint-plugin-react-refresh";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist", "test-results"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { "react-hooks": reactHooks, "react-refresh": reactRefresh },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "react-refresh/only-export-components": ["warn", { allowConstantExport: true }],
    },
  },
  {
    // The words the user reads live in each file's `text` object, marked for translation: none
    // are written into the markup.
    files: ["src/components/**/*.tsx", "src/screens/**/*.tsx"],
    ignores: ["**/*.test.tsx"],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector: "JSXText[value=/\\S/]",
          message: "Put the words in the file's `text` object.",
        },
        {
          selector:
            "JSXAttribute[name.name=/^(aria-label|title|placeholder|alt|label|subtitle)$|Label$/] > Literal",
          message: "Put the words in the file's `text` object.",
        },
        // And there, each is marked for translation, with its values in named places.
        {
          selector:
            "VariableDeclarator[id.name='text'] :matches(Property, ArrayExpression) > Literal[value=/[A-Za-z]/]",
          message: 'Mark the text for translation: _("...").',
        },
        {
          selector: "VariableDeclarator[id.name='text'] TemplateLiteral",
          message: 'Put values in through named places: fill(_("... {name} ..."), { name }).',
        },
      ],
    },
  },
  {
    // Playwright's fixtures take their dependencies as an object pattern (`async ({}, use)`) and
    // hand over their value with a function named `use`, which is no React hook.
    files: ["tests/page/**/*.ts"],
    rules: {
      "no-empty-pattern": ["error", { allowObjectPatternsAsParameters: true }],
      "react-hooks/rules-of-hooks": "off",
    },
  },
  {
    files: ["**/*.{js,mjs}"],
    extends: [js.configs.recommended],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.node, ...globals.browser } },
  },
);
