var s, t: String;
begin
  s := StringOfChar('x', 100000);
  t := StringReplace(s, 'x', s, [rfReplaceAll]);
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := s + s;
  s := QuotedStr(s) + Format('%s%s', [s, s]);
end.
