-- Demo company: the article catalogue and its discountable articles.
--
-- Expects: tests/fixtures/company_sales.sql loaded into the demo company's database (the tables
-- articol and articol_discountabil, empty). Run the files of this folder in name order;
-- 20-facturi.sql sells the articles written here. Plain SQL, deterministic (fixed seed).
--
-- Writes about 270 articles in 17 groups: a few services that are not stockable, about 1 in 16
-- goods discontinued, and the promoted brands listed in articol_discountabil.

select setseed(0.1017);

create temporary table demo_produs (
    grupa     varchar(50),
    produs    varchar(150),
    marimi    text[],
    preturi   numeric[],
    um        varchar(10),
    cota_tva  numeric(5, 2),
    stocabil  boolean,
    promovat  boolean       -- the brand is on the discountable list
) on commit preserve rows;

insert into demo_produs values
('Apa si sucuri', 'Apa minerala Borsec',            '{0.5L,1.5L,2L}',         '{2.49,3.99,4.79}',       'buc', 9, true, true),
('Apa si sucuri', 'Apa minerala Dorna',             '{0.5L,1.5L,2L}',         '{2.39,3.89,4.59}',       'buc', 9, true, false),
('Apa si sucuri', 'Apa plata Aqua Carpatica',       '{0.5L,1.5L}',            '{2.69,4.29}',            'buc', 9, true, false),
('Apa si sucuri', 'Apa minerala Izvorul Minunilor', '{0.5L,2L}',              '{2.19,4.19}',            'buc', 9, true, false),
('Apa si sucuri', 'Apa plata Bucovina',             '{0.5L,2L}',              '{1.99,3.79}',            'buc', 9, true, false),
('Apa si sucuri', 'Suc Coca-Cola',                  '{0.33L doza,0.5L,2L}',   '{3.49,4.99,9.49}',       'buc', 9, true, false),
('Apa si sucuri', 'Suc Pepsi',                      '{0.33L doza,0.5L,2L}',   '{3.29,4.79,8.99}',       'buc', 9, true, false),
('Apa si sucuri', 'Suc Fanta portocale',            '{0.5L,2L}',              '{4.79,8.99}',            'buc', 9, true, false),
('Apa si sucuri', 'Suc Prigat piersici',            '{1L,1.75L}',             '{6.49,8.99}',            'buc', 9, true, true),
('Apa si sucuri', 'Nectar Tymbark visine',          '{1L}',                   '{7.99}',                 'buc', 9, true, false),
('Apa si sucuri', 'Ceai rece Fuzetea lamaie',       '{0.5L,1.5L}',            '{4.99,7.99}',            'buc', 9, true, false),
('Cafea si ceai', 'Cafea Jacobs Kronung',           '{100g,250g,500g}',       '{11.99,24.99,46.99}',    'buc', 9, true, true),
('Cafea si ceai', 'Cafea Doncafe Elita',            '{100g,250g,500g}',       '{9.99,21.49,39.99}',     'buc', 9, true, true),
('Cafea si ceai', 'Cafea Lavazza Qualita Oro',      '{250g,1kg boabe}',       '{27.99,99.99}',          'buc', 9, true, false),
('Cafea si ceai', 'Cafea Tchibo Exclusive',         '{250g,500g}',            '{22.99,42.99}',          'buc', 9, true, false),
('Cafea si ceai', 'Cafea solubila Nescafe Classic', '{100g,200g}',            '{17.99,32.99}',          'buc', 9, true, false),
('Cafea si ceai', 'Ceai Lipton Yellow Label',       '{25 plicuri,50 plicuri}', '{8.99,15.99}',          'buc', 9, true, false),
('Cafea si ceai', 'Ceai Fares menta',               '{20 plicuri}',           '{6.49}',                 'buc', 9, true, false),
('Lactate',       'Lapte Zuzu 3.5%',                '{1L}',                   '{8.49}',                 'buc', 9, true, false),
('Lactate',       'Lapte Napolact 1.5%',            '{1L}',                   '{7.29}',                 'buc', 9, true, false),
('Lactate',       'Iaurt Danone natural',           '{140g,400g}',            '{1.99,4.99}',            'buc', 9, true, false),
('Lactate',       'Iaurt grecesc Olympus',          '{150g,1kg}',             '{3.49,16.99}',           'buc', 9, true, false),
('Lactate',       'Smantana Napolact 20%',          '{200g,400g}',            '{4.49,7.99}',            'buc', 9, true, false),
('Lactate',       'Branza telemea de vaca Covalact', '{400g}',                '{15.99}',                'buc', 9, true, false),
('Lactate',       'Cascaval Hochland',              '{150g,400g}',            '{9.99,22.99}',           'buc', 9, true, true),
('Lactate',       'Unt LaDorna 82%',                '{200g}',                 '{12.49}',                'buc', 9, true, false),
('Lactate',       'Branza proaspata Delaco',        '{250g}',                 '{8.99}',                 'buc', 9, true, false),
('Dulciuri',      'Ciocolata Milka alpine milk',    '{100g,250g}',            '{6.49,14.99}',           'buc', 9, true, true),
('Dulciuri',      'Ciocolata Milka alune',          '{100g}',                 '{6.79}',                 'buc', 9, true, true),
('Dulciuri',      'Ciocolata Poiana amaruie',       '{90g}',                  '{4.99}',                 'buc', 9, true, false),
('Dulciuri',      'Ciocolata Kandia extra',         '{80g}',                  '{4.49}',                 'buc', 9, true, false),
('Dulciuri',      'Baton Rom autentic',             '{30g}',                  '{1.49}',                 'buc', 9, true, false),
('Dulciuri',      'Napolitane Joe cacao',           '{45g,180g}',             '{1.79,5.99}',            'buc', 9, true, false),
('Dulciuri',      'Biscuiti Eugenia',               '{36g}',                  '{1.29}',                 'buc', 9, true, false),
('Dulciuri',      'Biscuiti Oreo',                  '{154g}',                 '{5.49}',                 'buc', 9, true, false),
('Dulciuri',      'Bomboane Heidi Grand Chocolat',  '{150g}',                 '{19.99}',                'buc', 9, true, false),
('Alimente de baza', 'Zahar Margaritar',            '{1kg}',                  '{4.99}',                 'buc', 9, true, true),
('Alimente de baza', 'Faina Baneasa 000',           '{1kg}',                  '{4.29}',                 'buc', 9, true, false),
('Alimente de baza', 'Ulei de floarea soarelui Floriol', '{1L,2L}',           '{9.99,18.99}',           'buc', 9, true, true),
('Alimente de baza', 'Ulei de floarea soarelui Unisol',  '{1L,3L}',           '{9.49,27.49}',           'buc', 9, true, false),
('Alimente de baza', 'Ulei de masline Costa d''Oro', '{500ml}',                '{29.99}',                'buc', 9, true, false),
('Alimente de baza', 'Orez bob rotund Deroni',      '{1kg}',                  '{8.99}',                 'buc', 9, true, false),
('Alimente de baza', 'Malai extra Boromir',         '{1kg}',                  '{3.99}',                 'buc', 9, true, false),
('Alimente de baza', 'Paste fainoase Baneasa spaghete', '{400g}',             '{3.79}',                 'buc', 9, true, false),
('Alimente de baza', 'Paste Barilla penne rigate',  '{500g}',                 '{7.49}',                 'buc', 9, true, false),
('Alimente de baza', 'Sare iodata Salrom',          '{1kg}',                  '{1.99}',                 'buc', 9, true, false),
('Alimente de baza', 'Oua de gaina marimea M',      '{10 buc,30 buc}',        '{9.99,27.99}',           'buc', 9, true, false),
('Alimente de baza', 'Cartofi albi',                '{vrac}',                 '{2.49}',                 'kg',  9, true, false),
('Alimente de baza', 'Ceapa galbena',               '{vrac}',                 '{2.99}',                 'kg',  9, true, false),
('Conserve',      'Zacusca Bunica',                 '{300g}',                 '{8.49}',                 'buc', 9, true, false),
('Conserve',      'Pasta de tomate Raureni',        '{140g,410g}',            '{2.99,6.99}',            'buc', 9, true, false),
('Conserve',      'Fasole boabe Globus',            '{400g}',                 '{4.79}',                 'buc', 9, true, false),
('Conserve',      'Ton in ulei Rio Mare',           '{160g}',                 '{11.99}',                'buc', 9, true, false),
('Conserve',      'Pate de ficat Scandia',          '{100g}',                 '{2.79}',                 'buc', 9, true, false),
('Conserve',      'Mazare verde Bonduelle',         '{400g}',                 '{5.99}',                 'buc', 9, true, false),
('Mezeluri',      'Crenvursti Cris-Tim',            '{400g}',                 '{13.99}',                'buc', 9, true, false),
('Mezeluri',      'Salam de Sibiu Cris-Tim',        '{100g feliat,1kg}',      '{12.99,119.99}',         'buc', 9, true, false),
('Mezeluri',      'Parizer Angst',                  '{vrac}',                 '{24.99}',                'kg',  9, true, false),
('Mezeluri',      'Sunca presata Caroli',           '{120g}',                 '{7.99}',                 'buc', 9, true, false),
('Mezeluri',      'Carnati afumati Salbac',         '{vrac}',                 '{39.99}',                'kg',  9, true, false),
('Panificatie',   'Paine feliata Vel Pitar',        '{500g}',                 '{5.49}',                 'buc', 9, true, false),
('Panificatie',   'Paine alba Boromir',             '{400g}',                 '{3.99}',                 'buc', 9, true, false),
('Panificatie',   'Chifle cu susan Boromir',        '{4 buc}',                '{4.29}',                 'buc', 9, true, false),
('Panificatie',   'Covrigi cu sare Vel Pitar',      '{200g}',                 '{3.49}',                 'buc', 9, true, false),
('Snacks',        'Chipsuri Chio sare',             '{70g,140g}',             '{4.29,7.49}',            'buc', 9, true, false),
('Snacks',        'Chipsuri Lay''s smantana si ceapa', '{60g,140g}',          '{4.49,7.99}',            'buc', 9, true, false),
('Snacks',        'Chipsuri Pringles original',     '{165g}',                 '{10.99}',                'buc', 9, true, false),
('Snacks',        'Alune prajite Alesto',           '{200g}',                 '{6.99}',                 'buc', 9, true, false),
('Snacks',        'Seminte de floarea soarelui Nutline', '{100g}',            '{2.99}',                 'buc', 9, true, false),
('Bere',          'Bere Ursus Premium',             '{0.5L doza,2.5L PET}',   '{4.29,14.99}',           'buc', 19, true, true),
('Bere',          'Bere Timisoreana',               '{0.5L doza,2.5L PET}',   '{3.99,13.49}',           'buc', 19, true, false),
('Bere',          'Bere Ciuc Premium',              '{0.5L doza}',            '{3.89}',                 'buc', 19, true, false),
('Bere',          'Bere Bergenbier',                '{0.5L doza,2L PET}',     '{3.49,10.99}',           'buc', 19, true, false),
('Bere',          'Bere Silva dark',                '{0.5L sticla}',          '{5.49}',                 'buc', 19, true, false),
('Vin',           'Vin Murfatlar Chardonnay',       '{0.75L}',                '{29.99}',                'buc', 19, true, false),
('Vin',           'Vin Cotnari Grasa de Cotnari',   '{0.75L}',                '{27.49}',                'buc', 19, true, true),
('Vin',           'Vin Jidvei Feteasca Regala',     '{0.75L}',                '{32.99}',                'buc', 19, true, false),
('Vin',           'Vin Recas Sole Chardonnay',      '{0.75L}',                '{44.99}',                'buc', 19, true, false),
('Vin',           'Vin Purcari Feteasca Neagra',    '{0.75L}',                '{54.99}',                'buc', 19, true, false),
('Detergenti',    'Detergent rufe Ariel',           '{1.1L gel,3kg pudra,5.5L gel}', '{39.99,59.99,109.99}', 'buc', 19, true, true),
('Detergenti',    'Detergent rufe Persil Expert',   '{2L gel,4kg pudra}',     '{49.99,79.99}',          'buc', 19, true, false),
('Detergenti',    'Detergent rufe Dero 2in1',       '{2kg}',                  '{26.99}',                'buc', 19, true, false),
('Detergenti',    'Balsam rufe Lenor',              '{1.36L}',                '{19.99}',                'buc', 19, true, false),
('Detergenti',    'Detergent vase Fairy lamaie',    '{450ml,900ml}',          '{8.99,15.99}',           'buc', 19, true, true),
('Detergenti',    'Inalbitor Domestos',             '{750ml}',                '{11.49}',                'buc', 19, true, false),
('Detergenti',    'Solutie geamuri Mr Muscle',      '{500ml}',                '{12.99}',                'buc', 19, true, false),
('Cosmetice',     'Sampon Head & Shoulders classic', '{250ml,400ml}',         '{19.99,28.99}',          'buc', 19, true, false),
('Cosmetice',     'Gel de dus Dove',                '{250ml}',                '{14.99}',                'buc', 19, true, false),
('Cosmetice',     'Crema Nivea Soft',               '{100ml}',                '{16.99}',                'buc', 19, true, false),
('Cosmetice',     'Crema de maini Gerovital',       '{100ml}',                '{12.49}',                'buc', 19, true, false),
('Cosmetice',     'Pasta de dinti Colgate Total',   '{75ml}',                 '{13.99}',                'buc', 19, true, true),
('Cosmetice',     'Sapun lichid Elmiplant',         '{500ml}',                '{9.99}',                 'buc', 19, true, false),
('Cosmetice',     'Deodorant spray Rexona',         '{150ml}',                '{17.49}',                'buc', 19, true, false),
('Hartie si igiena', 'Hartie igienica Zewa Deluxe', '{8 role,16 role}',       '{24.99,44.99}',          'buc', 19, true, false),
('Hartie si igiena', 'Prosoape de hartie Sano',     '{2 role}',               '{9.99}',                 'buc', 19, true, false),
('Hartie si igiena', 'Servetele umede Pampers',     '{52 buc}',               '{11.99}',                'buc', 19, true, false),
('Hartie si igiena', 'Scutece Pampers Active Baby 4', '{46 buc}',             '{74.99}',                'buc', 19, true, false),
('Hartie si igiena', 'Saci menajeri Sano',          '{35L 30 buc,60L 20 buc}', '{7.99,9.99}',           'buc', 19, true, false),
('Pet shop',      'Hrana uscata caini Pedigree',    '{2.6kg,10kg}',           '{42.99,139.99}',         'buc', 19, true, false),
('Pet shop',      'Hrana umeda pisici Whiskas',     '{85g plic,4 x 85g}',     '{2.49,8.99}',            'buc', 19, true, false),
('Pet shop',      'Asternut igienic pisici Cat''s Best', '{10L}',             '{36.99}',                'buc', 19, true, false),
('Apa si sucuri', 'Apa minerala Perla Harghitei',   '{0.5L,1.5L,2L}',         '{2.29,3.69,4.39}',       'buc', 9, true, false),
('Apa si sucuri', 'Suc Sprite',                     '{0.33L doza,0.5L,2L}',   '{3.49,4.99,8.99}',       'buc', 9, true, false),
('Apa si sucuri', 'Suc Frutti Fresh mere',          '{0.5L,2L}',              '{3.29,6.49}',            'buc', 9, true, false),
('Apa si sucuri', 'Suc natural Santal portocale',   '{1L}',                   '{9.49}',                 'buc', 9, true, false),
('Apa si sucuri', 'Bautura energizanta Red Bull',   '{250ml,355ml}',          '{6.99,8.99}',            'buc', 9, true, false),
('Apa si sucuri', 'Bautura energizanta Hell',       '{250ml}',                '{3.49}',                 'buc', 9, true, false),
('Apa si sucuri', 'Limonada Zuegg',                 '{1L}',                   '{6.99}',                 'buc', 9, true, false),
('Cafea si ceai', 'Cafea Jacobs Monarch',           '{250g,500g}',            '{22.49,41.99}',          'buc', 9, true, true),
('Cafea si ceai', 'Cafea Illy Classico',            '{250g}',                 '{39.99}',                'buc', 9, true, false),
('Cafea si ceai', 'Capsule cafea Nespresso Ristretto', '{10 buc}',            '{24.99}',                'buc', 9, true, false),
('Cafea si ceai', 'Cafea 3in1 Nescafe Classic',     '{10 plicuri,24 plicuri}', '{9.99,21.99}',          'buc', 9, true, false),
('Cafea si ceai', 'Ceai Teekanne fructe de padure', '{20 plicuri}',           '{8.49}',                 'buc', 9, true, false),
('Cafea si ceai', 'Ceai verde Belin',               '{20 plicuri}',           '{5.99}',                 'buc', 9, true, false),
('Lactate',       'Lapte LaDorna 3.5%',             '{1L,1.5L}',              '{8.99,12.49}',           'buc', 9, true, false),
('Lactate',       'Lapte batut Napolact',           '{330g,900g}',            '{3.29,6.99}',            'buc', 9, true, false),
('Lactate',       'Sana Covalact',                  '{900g}',                 '{6.79}',                 'buc', 9, true, false),
('Lactate',       'Iaurt de baut Activia capsuni',  '{320g}',                 '{5.49}',                 'buc', 9, true, false),
('Lactate',       'Kefir Zuzu',                     '{330g}',                 '{3.49}',                 'buc', 9, true, false),
('Lactate',       'Branza de burduf Rarau',         '{300g}',                 '{18.99}',                'buc', 9, true, false),
('Lactate',       'Mozzarella Galbani',             '{125g}',                 '{6.49}',                 'buc', 9, true, false),
('Lactate',       'Cascaval Dalia Covalact',        '{300g,vrac}',            '{17.49,49.99}',          'buc', 9, true, false),
('Lactate',       'Margarina Rama',                 '{250g,500g}',            '{6.99,11.99}',           'buc', 9, true, false),
('Dulciuri',      'Ciocolata Milka Oreo',           '{100g,300g}',            '{6.99,17.99}',           'buc', 9, true, true),
('Dulciuri',      'Ciocolata Lindt Excellence 70%', '{100g}',                 '{14.99}',                'buc', 9, true, false),
('Dulciuri',      'Ciocolata Africana lapte',       '{90g}',                  '{3.99}',                 'buc', 9, true, false),
('Dulciuri',      'Baton Snickers',                 '{50g,4 x 50g}',          '{2.99,9.99}',            'buc', 9, true, false),
('Dulciuri',      'Baton Mars',                     '{51g}',                  '{2.99}',                 'buc', 9, true, false),
('Dulciuri',      'Biscuiti Petit Beurre Boromir',  '{200g}',                 '{3.99}',                 'buc', 9, true, false),
('Dulciuri',      'Croissant 7Days cacao',          '{60g,6 x 60g}',          '{2.49,12.99}',           'buc', 9, true, false),
('Dulciuri',      'Cozonac cu nuca Boromir',        '{450g}',                 '{19.99}',                'buc', 9, true, false),
('Dulciuri',      'Halva Ion Halva',                '{250g}',                 '{7.99}',                 'buc', 9, true, false),
('Dulciuri',      'Acadele Chupa Chups',            '{12g}',                  '{0.99}',                 'buc', 9, true, false),
('Alimente de baza', 'Faina alba Titan',            '{1kg,5kg}',              '{3.99,18.49}',           'buc', 9, true, false),
('Alimente de baza', 'Zahar brun Margaritar',       '{500g}',                 '{6.49}',                 'buc', 9, true, false),
('Alimente de baza', 'Otet de vin Prodal',          '{1L}',                   '{4.49}',                 'buc', 9, true, false),
('Alimente de baza', 'Orez basmati Deroni',         '{500g}',                 '{9.49}',                 'buc', 9, true, false),
('Alimente de baza', 'Gris Baneasa',                '{500g}',                 '{3.49}',                 'buc', 9, true, false),
('Alimente de baza', 'Fulgi de ovaz Solaris',       '{500g}',                 '{6.99}',                 'buc', 9, true, false),
('Alimente de baza', 'Miere de salcam Apicola',     '{250g,500g}',            '{17.99,31.99}',          'buc', 9, true, false),
('Alimente de baza', 'Piper negru macinat Kotanyi', '{20g}',                  '{4.29}',                 'buc', 9, true, false),
('Alimente de baza', 'Boia dulce Kotanyi',          '{25g}',                  '{3.99}',                 'buc', 9, true, false),
('Alimente de baza', 'Mere Ionatan',                '{vrac}',                 '{4.99}',                 'kg',  9, true, false),
('Alimente de baza', 'Rosii romanesti',             '{vrac}',                 '{9.99}',                 'kg',  9, true, false),
('Alimente de baza', 'Banane',                      '{vrac}',                 '{6.49}',                 'kg',  9, true, false),
('Conserve',      'Ardei copt Raureni',             '{314g}',                 '{9.49}',                 'buc', 9, true, false),
('Conserve',      'Castraveti murati Bunica',       '{680g}',                 '{9.99}',                 'buc', 9, true, false),
('Conserve',      'Porumb dulce Bonduelle',         '{340g}',                 '{5.49}',                 'buc', 9, true, false),
('Conserve',      'Sardine in ulei Mediterraneo',   '{125g}',                 '{4.99}',                 'buc', 9, true, false),
('Conserve',      'Dulceata de caise Bunica',       '{360g}',                 '{10.49}',                'buc', 9, true, false),
('Conserve',      'Ketchup dulce Develey',          '{500g}',                 '{6.99}',                 'buc', 9, true, false),
('Conserve',      'Maioneza Hellmann''s',           '{405ml}',                '{10.99}',                'buc', 9, true, false),
('Conserve',      'Mustar Tecuci',                  '{300g}',                 '{3.29}',                 'buc', 9, true, false),
('Mezeluri',      'Pastrama de porc Cris-Tim',      '{100g feliat}',          '{9.49}',                 'buc', 9, true, false),
('Mezeluri',      'Muschi file Caroli',             '{100g feliat}',          '{10.99}',                'buc', 9, true, false),
('Mezeluri',      'Piept de pui afumat Fox',        '{vrac}',                 '{44.99}',                'kg',  9, true, false),
('Mezeluri',      'Carne tocata mixta',             '{500g}',                 '{17.99}',                'buc', 9, true, false),
('Mezeluri',      'Piept de pui dezosat Agricola',  '{vrac}',                 '{28.99}',                'kg',  9, true, false),
('Panificatie',   'Paine integrala Vel Pitar',      '{500g}',                 '{6.99}',                 'buc', 9, true, false),
('Panificatie',   'Lipii Boromir',                  '{6 buc}',                '{7.49}',                 'buc', 9, true, false),
('Panificatie',   'Foietaj Raffaello',              '{800g}',                 '{12.99}',                'buc', 9, true, false),
('Snacks',        'Covrigei Rosdaniel',             '{80g}',                  '{2.49}',                 'buc', 9, true, false),
('Snacks',        'Popcorn Taffel',                 '{100g}',                 '{4.99}',                 'buc', 9, true, false),
('Snacks',        'Chipsuri Lay''s sare',           '{60g,140g}',             '{4.49,7.99}',            'buc', 9, true, false),
('Bere',          'Bere Heineken',                  '{0.33L sticla,0.5L doza}', '{4.99,5.49}',          'buc', 19, true, false),
('Bere',          'Bere Stella Artois',             '{0.5L doza}',            '{5.29}',                 'buc', 19, true, false),
('Bere',          'Bere Ursus fara alcool',         '{0.5L doza}',            '{3.99}',                 'buc', 19, true, true),
('Bere',          'Bere Tuborg Green',              '{0.5L doza,2L PET}',     '{3.79,11.49}',           'buc', 19, true, false),
('Vin',           'Vin Jidvei Sauvignon Blanc',     '{0.75L}',                '{34.99}',                'buc', 19, true, false),
('Vin',           'Vin spumant Zarea Rose',         '{0.75L}',                '{29.99}',                'buc', 19, true, false),
('Vin',           'Vin Cramele Recas Cabernet Sauvignon', '{0.75L,3L bag-in-box}', '{24.99,69.99}',     'buc', 19, true, false),
('Vin',           'Tuica de prune Zetea',           '{0.5L}',                 '{49.99}',                'buc', 19, true, false),
('Detergenti',    'Detergent rufe Tide Alpine Fresh', '{1.5L gel,3kg pudra}', '{34.99,49.99}',          'buc', 19, true, false),
('Detergenti',    'Tablete masina de spalat vase Finish', '{40 buc,90 buc}',  '{49.99,99.99}',          'buc', 19, true, false),
('Detergenti',    'Solutie universala Mr Proper',   '{1L}',                   '{13.99}',                'buc', 19, true, false),
('Detergenti',    'Praf de curatat Vim',            '{500g}',                 '{5.49}',                 'buc', 19, true, false),
('Detergenti',    'Balsam rufe Silan',              '{1.8L}',                 '{21.99}',                'buc', 19, true, false),
('Cosmetice',     'Sampon Gerovital Tratament',     '{400ml}',                '{16.99}',                'buc', 19, true, false),
('Cosmetice',     'Gel de dus Fa',                  '{250ml}',                '{9.99}',                 'buc', 19, true, false),
('Cosmetice',     'Pasta de dinti Aquafresh',       '{100ml}',                '{9.49}',                 'buc', 19, true, false),
('Cosmetice',     'Periuta de dinti Oral-B',        '{1 buc}',                '{11.99}',                'buc', 19, true, false),
('Cosmetice',     'Aparat de ras Gillette Blue II', '{5 buc}',                '{14.99}',                'buc', 19, true, false),
('Cosmetice',     'Spuma de ras Nivea Men',         '{200ml}',                '{15.49}',                'buc', 19, true, false),
('Hartie si igiena', 'Hartie igienica Motto',       '{10 role,32 role}',      '{14.99,39.99}',          'buc', 19, true, false),
('Hartie si igiena', 'Servetele de masa Sano',      '{100 buc}',              '{4.99}',                 'buc', 19, true, false),
('Hartie si igiena', 'Absorbante Always Ultra',     '{10 buc}',               '{15.99}',                'buc', 19, true, false),
('Hartie si igiena', 'Folie alimentara Albal',      '{30m}',                  '{9.99}',                 'buc', 19, true, false),
('Pet shop',      'Hrana uscata pisici Purina One', '{800g}',                 '{29.99}',                'buc', 19, true, false),
('Pet shop',      'Recompense caini Dentastix',     '{7 buc}',                '{13.99}',                'buc', 19, true, false),
('Papetarie',     'Caiet dictando Pigna A5',        '{48 file}',              '{4.49}',                 'buc', 19, true, false),
('Papetarie',     'Pix Bic Cristal albastru',       '{1 buc,10 buc}',         '{1.49,12.99}',           'buc', 19, true, false),
('Papetarie',     'Hartie copiator Navigator A4',   '{500 coli}',             '{34.99}',                'buc', 19, true, false),
('Papetarie',     'Baterii Duracell AA',            '{4 buc}',                '{21.99}',                'buc', 19, true, false),
('Papetarie',     'Bec LED Philips E27 9W',         '{1 buc}',                '{12.99}',                'buc', 19, true, false),
('Servicii',      'Transport marfa',                '{}',                     '{}',                     'km',  19, false, false),
('Servicii',      'Servicii ambalare',              '{}',                     '{}',                     'buc', 19, false, false),
('Servicii',      'Taxa garantie SGR ambalaj',      '{}',                     '{}',                     'buc', 0, false, false),
('Servicii',      'Discount comercial',             '{}',                     '{}',                     'buc', 19, false, false),
('Servicii',      'Discount fidelitate',            '{}',                     '{}',                     'buc', 19, false, false);

-- Articles as the catalogue would name them: the product, then its size.
create temporary table demo_articol on commit preserve rows as
select row_number() over (order by p.produs, m.nr) as nr,
       case when p.marimi = '{}' then p.produs else p.produs || ' ' || m.marime end as articol,
       p.grupa, p.um, p.cota_tva, p.stocabil, p.promovat,
       case p.produs
           when 'Transport marfa' then 2.50
           when 'Servicii ambalare' then 7.50
           when 'Taxa garantie SGR ambalaj' then 0.50
       end as pret_serviciu,
       m.pret
from demo_produs p
left join lateral unnest(p.marimi, p.preturi) with ordinality as m(marime, pret, nr) on true;

insert into articol (articol, da_nu_stocabil, discontinued, cod_ean, cod_bare, cod_art, um, cota_tva, pret_vanzare, grupa)
select a.articol,
       a.stocabil,
       a.stocabil and not a.promovat and random() < 0.0625,
       case when a.stocabil then e.ean12 || e.cifra_control end,
       case when a.stocabil and a.nr % 3 = 0 then '2' || lpad(a.nr::text, 7, '0') end,
       case when a.stocabil then 'ART' else 'SRV' end || lpad(a.nr::text, 5, '0'),
       a.um,
       a.cota_tva,
       coalesce(a.pret, a.pret_serviciu),
       a.grupa
from demo_articol a
cross join lateral (
    select '594' || lpad((a.nr * 104729 % 1000000000)::text, 9, '0') as ean12
) c
cross join lateral (
    -- EAN-13 check digit: weights 1, 3, 1, 3, ... over the first twelve digits
    select c.ean12,
           ((10 - sum(substr(c.ean12, i, 1)::integer * (case when i % 2 = 0 then 3 else 1 end)) % 10) % 10)::text
               as cifra_control
    from generate_series(1, 12) i
) e
order by a.nr
on conflict (articol) do nothing;

-- The promoted brands in every size, and one discontinued article that was left on the list.
insert into articol_discountabil (articol_discountabil)
select a.articol
from demo_articol a
where a.promovat
union
select min(articol)
from articol
where discontinued
on conflict do nothing;

analyze articol;
analyze articol_discountabil;
